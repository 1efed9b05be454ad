// Offers a text to the learner as a downloaded file.
export function downloadText(fileName: string, content: string): void {
  const blob = new Blob([content], { type: 'application/json' });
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
