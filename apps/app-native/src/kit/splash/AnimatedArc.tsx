import type { CSSProperties } from "react";
import styles from "./AnimatedArc.module.css";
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

/**
 * An arc that draws itself from its start while it turns into place. Its motion is a style
 * animation from the start state (hidden, a quarter of its turn) to the end state, so it plays
 * from the first frame that shows it, also when the page was drawn before its scripts ran.
 */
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
  const motion = {
    "--arc-from-offset": `${arc.initialOffset}px`,
    "--arc-from-transform": arcTransform(cx, cy, arc.clockwise, arc.initialRotation),
    "--arc-to-transform": arcTransform(cx, cy, arc.clockwise, arc.rotation),
    animationDuration: `${transitionDuration}ms`,
    animationDelay: `${transitionDelay}ms`,
  } as CSSProperties;
  return (
    <circle
      className={styles.arc}
      cx={cx}
      cy={cy}
      r={radius}
      fill="none"
      stroke={color}
      strokeWidth={thickness}
      opacity={opacity}
      strokeDasharray={arc.dashArray}
      style={motion}
    />
  );
}
