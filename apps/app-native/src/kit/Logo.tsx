import type { ComponentProps } from "react";
import {
  markArchLeft,
  markArchRight,
  markUpperArc,
  wordMarkAscender,
  wordMarkLetters,
} from "./logoArtwork";

export const logoPrimaryColor = "#00928F";
export const logoSecondaryColor = "#A8D9D5";

export type LogoProps = ComponentProps<"svg"> & {
  /** Width and height of the drawing. */
  size?: number | string;
  /** The mark alone, centred, without the word mark. */
  condensed?: boolean;
  primaryColor?: string;
  secondaryColor?: string;
};

export function Logo({
  size = 128,
  condensed = false,
  primaryColor = logoPrimaryColor,
  secondaryColor = logoSecondaryColor,
  ...props
}: LogoProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      // Without the word mark, the view starts higher so that the mark sits in the middle.
      viewBox={condensed ? "0 -102 1024 1024" : "0 0 1024 1024"}
      role="img"
      aria-labelledby="logo-marvek-title"
      aria-describedby="logo-marvek-desc"
      {...props}
    >
      <title id="logo-marvek-title">Marvek AI</title>
      <desc id="logo-marvek-desc">Marvek AI company logo</desc>
      <g transform="translate(512 596) scale(0.668)">
        <path fill={secondaryColor} d={markUpperArc} />
        <path fill={primaryColor} d={markArchLeft} />
        <path fill={primaryColor} d={markArchRight} />
      </g>
      {!condensed && (
        <g
          fill={primaryColor}
          transform={`translate(155 700) scale(0.7) translate(0 ${wordMarkAscender})`}
        >
          {wordMarkLetters.map((letter) => (
            <path key={letter.x} transform={`translate(${letter.x} 0)`} d={letter.d} />
          ))}
        </g>
      )}
    </svg>
  );
}
