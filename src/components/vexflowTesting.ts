// For tests in happy-dom, which has no 2-D canvas for VexFlow to measure its
// glyphs with: a rough fixed measure is enough for the layout to be sane.
import { loadVexFlow } from './StaffView.tsx';

export async function loadVexFlowWithFixedMeasure(): Promise<Awaited<ReturnType<typeof loadVexFlow>>> {
  const vf = await loadVexFlow();
  const context = {
    font: '',
    measureText: (s: string) => ({
      width: 10 * s.length,
      actualBoundingBoxAscent: 5,
      actualBoundingBoxDescent: 5,
      actualBoundingBoxLeft: 0,
      actualBoundingBoxRight: 10 * s.length,
      fontBoundingBoxAscent: 8,
      fontBoundingBoxDescent: 8,
    }),
  };
  vf.Element.setTextMeasurementCanvas({ getContext: () => context } as unknown as HTMLCanvasElement);
  return vf;
}
