import { wordMarkAscender, wordMarkLetters } from "../logoArtwork";
import { AnimatedArc } from "./AnimatedArc";
import styles from "./AnimatedLogo.module.css";

/** Arc colours in drawing order: each set draws the same arc four times, the last colour stays. */
export const lowerArcColors = ["#eef2f1", "#a9dad7", "#74bbb8", "#00928f"] as const;
export const upperArcColors = ["#ffffff", "#e2f2f1", "#c5e6e3", "#a8d9d5"] as const;
export const wordMarkColor = "#44ab96";

const arcRadius = 371;
const arcThickness = 186;
const arcDuration = 2000;
const arcStagger = 120;
/** The upper arcs start when the lower ones are 30 % through. */
const upperArcDelay = 600;

function UpperArcs() {
  return upperArcColors.map((color, i) => (
    <AnimatedArc
      key={color}
      cx={0}
      cy={-556}
      color={color}
      radius={arcRadius}
      thickness={arcThickness}
      startAngle={0}
      endAngle={130}
      direction="ccw"
      transitionDuration={arcDuration}
      transitionDelay={upperArcDelay + i * arcStagger}
    />
  ));
}

function LowerArcs() {
  return lowerArcColors.map((color, i) => (
    <AnimatedArc
      key={color}
      cx={0}
      cy={0}
      color={color}
      radius={arcRadius}
      thickness={arcThickness}
      startAngle={180}
      endAngle={360}
      direction="cw"
      transitionDuration={arcDuration}
      transitionDelay={i * arcStagger}
    />
  ));
}

/** The splash drawing: the mark's arcs draw themselves while it shrinks into place, then the word
 * mark rises and fades in. All of its motion is style animations that start together, on the
 * first frame that shows the drawing. */
export function AnimatedLogo() {
  return (
    <svg
      className={styles.logo}
      width="100%"
      height="100%"
      viewBox="0 0 2048 2048"
      preserveAspectRatio="xMidYMid meet"
      role="img"
      aria-labelledby="logo-marvek-title"
      aria-describedby="logo-marvek-desc"
    >
      <title id="logo-marvek-title">Marvek AI</title>
      <desc id="logo-marvek-desc">Marvek AI company logo</desc>
      <defs>
        {/* The left and the right half of the drawing, in the scaled group's coordinates. */}
        <mask
          id="mask-top-left"
          maskUnits="userSpaceOnUse"
          x={-1024}
          y={-1024}
          width={1024}
          height={2048}
        >
          <rect
            x={-1024}
            y={-1024}
            width={1024}
            height={2048}
            fill="white"
            shapeRendering="crispEdges"
          />
        </mask>
        <mask
          id="mask-top-right"
          maskUnits="userSpaceOnUse"
          x={0}
          y={-1024}
          width={1024}
          height={2048}
        >
          {/* Hard edges: two soft edges meeting at x = 0 would leave a seam in the arcs. */}
          <rect
            x={0}
            y={-1024}
            width={1024}
            height={2048}
            fill="white"
            shapeRendering="crispEdges"
          />
        </mask>
      </defs>
      <g transform="translate(1024 1124)">
        <g className={styles.scaleIn}>
          {/* The upper arcs pass under the lower ones on the left and over them on the right. */}
          <g mask="url(#mask-top-left)">
            <UpperArcs />
          </g>
          <LowerArcs />
          <g mask="url(#mask-top-right)">
            <UpperArcs />
          </g>
        </g>
        <g className={styles.wordMark} fill={wordMarkColor} transform="translate(-510 -690)">
          <g className={styles.rise}>
            {/* Below the mark: the ascender's top 70 units under the arch's feet. */}
            <g transform={`translate(0 ${760 + wordMarkAscender})`}>
              {wordMarkLetters.map((letter) => (
                <path key={letter.x} transform={`translate(${letter.x} 0)`} d={letter.d} />
              ))}
            </g>
          </g>
        </g>
      </g>
    </svg>
  );
}
