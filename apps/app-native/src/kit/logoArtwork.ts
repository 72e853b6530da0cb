// The MARVEK artwork: the mark (an upper arc hanging through a lower arch, passing under it on
// the left and over it on the right) and the word mark, as filled outlines.
//
// The mark is drawn in the coordinates of the splash drawing's arcs: the arch is the band of the
// circle of radius 371 and thickness 186 around (0, 0) from 180° to 360°, the hanging arc the same
// band around (0, -556) from 0° to 130°. It spans x -464..464 and y -556..0.

/** The hanging arc, whole (drawn first, in the secondary colour). */
export const markUpperArc =
  "M464 -556A464 464 0 0 1 -298.3 -200.6L-178.7 -343A278 278 0 0 0 278 -556Z";

/** The left half of the arch, drawn over the hanging arc. */
export const markArchLeft = "M-464 0A464 464 0 0 1 0 -464L0 -278A278 278 0 0 0 -278 0Z";

/** The right half of the arch less the hanging arc's band, so that the arc shows above it there. */
export const markArchRight =
  "M0 -464A464 464 0 0 1 231.5 -402.1A278 278 0 0 1 0 -278ZM371.5 -278A464 464 0 0 1 464 0L278 0A278 278 0 0 0 231.5 -153.9A464 464 0 0 0 371.5 -278Z";

/**
 * The word mark "marvek": letters at their x offsets, x-height 130 from y 0 to the baseline at
 * y 130, the k's ascender from y -60; 1020 units wide.
 */
export const wordMarkLetters: readonly { x: number; d: string }[] = [
  {
    x: 0,
    d: "M0 52A52 52 0 0 1 104 52L74 52A22 22 0 0 0 30 52ZM74 52A52 52 0 0 1 178 52L148 52A22 22 0 0 0 104 52ZM0 52L30 52L30 130L0 130ZM74 52L104 52L104 130L74 130ZM148 52L178 52L178 130L148 130Z",
  },
  {
    x: 236.2,
    d: "M130 65A65 65 0 1 1 0 65A65 65 0 1 1 130 65ZM100 65A35 35 0 1 0 30 65A35 35 0 1 0 100 65ZM100 0L130 0L130 130L100 130Z",
  },
  { x: 424.3, d: "M0 0L30 0L30 130L0 130ZM0 50A50 50 0 0 1 71.1 4.7L58.5 31.9A20 20 0 0 0 30 50Z" },
  { x: 553.7, d: "M0 0L34 0L58 76.1L82 0L116 0L75 130L41 130Z" },
  {
    x: 727.8,
    d: "M116.2 105A65 65 0 1 1 130 65L100 65A35 35 0 1 0 92.6 86.5ZM15 35L130 35L130 65L15 65Z",
  },
  {
    x: 916,
    d: "M0 -60L30 -60L30 130L0 130ZM70 0L104 0L30 111.4L15 111.4L15 60.2L30 60.2ZM44.8 63.5L66.5 30.9L104 130L70 130Z",
  },
];

export const wordMarkWidth = 1020;
export const wordMarkAscender = 60;
export const wordMarkHeight = 130;
