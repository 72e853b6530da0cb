import { createIcon } from "../kit";

/** Three waves over a dot, struck through. */
export const OfflineIcon = createIcon(
  <>
    <path d="M7.8 105.8A170 170 0 0 1 248.2 105.8L229.8 124.2A144 144 0 0 0 26.2 124.2Z" />
    <path d="M46 144A116 116 0 0 1 210 144L191.6 162.4A90 90 0 0 0 64.4 162.4Z" />
    <path d="M84.2 182.2A62 62 0 0 1 171.8 182.2L153.5 200.5A36 36 0 0 0 102.5 200.5Z" />
    <circle cx="128" cy="226" r="18" />
    <path d="M40.2 39.8L55.8 24.2L231.8 200.2L216.2 215.8Z" />
  </>,
  "OfflineIcon",
);
