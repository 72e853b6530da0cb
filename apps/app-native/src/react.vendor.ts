// What the entry needs of React, re-exported from a module that is bundled into the vendor chunk.
// React is CommonJS; importing it here rather than in the entry keeps the bundler's interop helpers
// inside the vendor chunk, so they do not become a small chunk of their own.
export { StrictMode, createElement } from "react";
export { createRoot } from "react-dom/client";
