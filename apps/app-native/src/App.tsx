// The application chunk of the main window: the root component and its first render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, redirectSignedOutStart } from "./shell";

export { App };

export function renderPage(container: HTMLElement): void {
  redirectSignedOutStart();
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
