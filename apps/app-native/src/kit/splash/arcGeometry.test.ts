import { describe, expect, it } from "vitest";
import { arcGeometry, arcTransform } from "./arcGeometry";

const C = (r: number) => 2 * Math.PI * r;

describe("arcGeometry", () => {
  it.each([
    {
      name: "lower arc: half a circle clockwise from 180°",
      shape: { radius: 371, startAngle: 180, endAngle: 360, direction: "cw" as const },
      length: C(371) / 2,
      rotation: 180,
      clockwise: true,
    },
    {
      name: "upper arc: 130° counter-clockwise from 0°",
      shape: { radius: 371, startAngle: 0, endAngle: 130, direction: "ccw" as const },
      length: (C(371) * 130) / 360,
      rotation: 50,
      clockwise: false,
    },
    {
      name: "direction defaults to clockwise",
      shape: { radius: 10, startAngle: 90, endAngle: 180 },
      length: C(10) / 4,
      rotation: 90,
      clockwise: true,
    },
    {
      name: "a full counter-clockwise circle",
      shape: { radius: 50, startAngle: 0, endAngle: 360, direction: "ccw" as const },
      length: C(50),
      rotation: -180,
      clockwise: false,
    },
    {
      name: "an empty arc",
      shape: { radius: 50, startAngle: 45, endAngle: 45, direction: "cw" as const },
      length: 0,
      rotation: 45,
      clockwise: true,
    },
  ])("$name", ({ shape, length, rotation, clockwise }) => {
    const arc = arcGeometry(shape);
    expect(arc.circumference).toBeCloseTo(C(shape.radius), 9);
    expect(arc.clockwise).toBe(clockwise);
    expect(arc.length).toBeCloseTo(length, 9);
    expect(arc.rotation).toBe(rotation);
    expect(arc.dashArray).toBe(`${arc.length} ${arc.circumference + 1}`);
    // Before drawing: the dash pushed out of sight and a quarter of the turn.
    expect(arc.initialOffset).toBe(arc.length);
    expect(arc.initialRotation).toBe(rotation * 0.25);
  });
});

describe("arcTransform", () => {
  it("turns about the centre, mirrored when counter-clockwise", () => {
    expect(arcTransform(0, -556, false, 50)).toBe(
      "translate(0px, -556px) scale(-1, 1) rotate(50deg) translate(0px, 556px)",
    );
    expect(arcTransform(3, 4, true, 45)).toBe(
      "translate(3px, 4px) scale(1, 1) rotate(45deg) translate(-3px, -4px)",
    );
  });
});
