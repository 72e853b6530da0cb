import { createIcon } from "./createIcon";

export const MicrophoneIcon = createIcon(
  <>
    <rect x="88" y="16" width="80" height="144" rx="40" />
    {/* The cradle around the capsule, its stem and its foot. */}
    <path d="M212 116A84 84 0 0 1 44 116L64 116A64 64 0 0 0 192 116Z" />
    <rect x="118" y="190" width="20" height="32" />
    <rect x="80" y="216" width="96" height="20" rx="10" />
  </>,
  "MicrophoneIcon",
);

// A hand with the thumb raised: the cuff on the left, the palm, the thumb up and to the right.
const thumbUp = (
  <>
    <rect x="20" y="108" width="52" height="124" rx="10" />
    <path d="M88 232V110L132 26C140 12 168 14 170 40L160 98H214C230 98 242 112 238 128L218 208C214 222 204 232 190 232Z" />
  </>
);

export const ThumbsUpIcon = createIcon(thumbUp, "ThumbsUpIcon");

export const ThumbsDownIcon = createIcon(
  // The same hand turned upside down, the cuff staying on the left.
  <g transform="matrix(1 0 0 -1 0 256)">{thumbUp}</g>,
  "ThumbsDownIcon",
);
