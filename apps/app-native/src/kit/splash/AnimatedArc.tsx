import { useEffect, useState } from "react";
import { type ArcDirection, arcGeometry, arcTransform } from "./arcGeometry";

export interface AnimatedArcProps {
  cx: number;
  cy: number;
  color: string;
  radius: number;
  thickness: number;
  /** Degrees. */
  startAngle: number;
  /** Degrees. */
  endAngle: number;
  /** Milliseconds. */
  transitionDuration: number;
  /** Milliseconds. */
  transitionDelay: number;
  direction?: ArcDirection;
  opacity?: number;
}

const easing = "cubic-bezier(0.83, 0, 0.17, 1)";

/** An arc that draws itself from its start while it turns into place. */
export function AnimatedArc({
  cx,
  cy,
  color,
  radius,
  thickness,
  startAngle,
  endAngle,
  transitionDuration,
  transitionDelay,
  direction = "cw",
  opacity = 1,
}: AnimatedArcProps) {
  const arc = arcGeometry({ radius, startAngle, endAngle, direction });
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    // The start state is on screen for one frame, so that the change to the end state is a
    // transition rather than a jump.
    const frame = requestAnimationFrame(() => setDrawn(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  const timing = `${transitionDuration}ms ${easing} ${transitionDelay}ms`;
  return (
    <circle
      cx={cx}
      cy={cy}
      r={radius}
      fill="none"
      stroke={color}
      strokeWidth={thickness}
      opacity={opacity}
      strokeDasharray={arc.dashArray}
      style={{
        strokeDashoffset: drawn ? 0 : arc.initialOffset,
        transform: arcTransform(cx, cy, arc.clockwise, drawn ? arc.rotation : arc.initialRotation),
        transition: `stroke-dashoffset ${timing}, transform ${timing}`,
      }}
    />
  );
}
