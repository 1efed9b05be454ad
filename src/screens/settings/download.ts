// Offers a text to the learner as a downloaded file.
export function downloadText(fileName: string, content: string): void {
  downloadBlob(fileName, new Blob([content], { type: 'application/json' }));
}

/** Offers bytes of a given type as a downloaded file. */
export function downloadBytes(fileName: string, bytes: Uint8Array, mime: string): void {
  downloadBlob(fileName, new Blob([bytes as BlobPart], { type: mime }));
}

function downloadBlob(fileName: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  // The click has handed the file over; the address can go once the page is free again.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * The text of the file just chosen in a file picker, or null when none was
 * chosen. The picker is cleared, so that choosing the same file again is
 * noticed.
 */
export async function chosenFileText(
  input: HTMLInputElement,
): Promise<{ text: string } | { failure: 'unreadable' } | null> {
  const file = input.files?.[0];
  input.value = '';
  if (!file) return null;
  try {
    return { text: await file.text() };
  } catch {
    return { failure: 'unreadable' };
  }
}
