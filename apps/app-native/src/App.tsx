// The application chunk of the main window: the root component and its first render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell";

export { App };

export function renderPage(container: HTMLElement): void {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
