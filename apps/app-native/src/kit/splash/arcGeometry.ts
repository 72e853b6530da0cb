export type ArcDirection = "cw" | "ccw";

export interface ArcShape {
  radius: number;
  /** Degrees. */
  startAngle: number;
  /** Degrees. */
  endAngle: number;
  direction?: ArcDirection;
}

export interface ArcGeometry {
  circumference: number;
  clockwise: boolean;
  /** Length of the visible arc along the circle. */
  length: number;
  /** Rotation (degrees) that puts the arc's start where it belongs. */
  rotation: number;
  /** One dash the length of the arc and a gap longer than the circle. */
  dashArray: string;
  /** Dash offset before drawing: the whole arc hidden. */
  initialOffset: number;
  /** Rotation before drawing: a quarter of the final one. */
  initialRotation: number;
}

/**
 * An arc drawn as the dash of a stroked circle. A circle's stroke starts at 0° and runs clockwise
 * (y points down); a counter-clockwise arc is the same dash mirrored, turned so that after the
 * mirror it still covers `startAngle`..`endAngle`.
 */
export function arcGeometry({
  radius,
  startAngle,
  endAngle,
  direction = "cw",
}: ArcShape): ArcGeometry {
  const circumference = 2 * Math.PI * radius;
  const clockwise = direction === "cw";
  const length = ((endAngle - startAngle) / 360) * circumference;
  const rotation = clockwise ? startAngle : 180 - (endAngle - startAngle);
  return {
    circumference,
    clockwise,
    length,
    rotation,
    dashArray: `${length} ${circumference + 1}`,
    initialOffset: length,
    initialRotation: rotation * 0.25,
  };
}

/** Turns (and, counter-clockwise, mirrors) the circle about its own centre. */
export function arcTransform(cx: number, cy: number, clockwise: boolean, rotation: number): string {
  return (
    `translate(${cx}px, ${cy}px) scale(${clockwise ? 1 : -1}, 1) ` +
    `rotate(${rotation}deg) translate(${-cx}px, ${-cy}px)`
  );
}
