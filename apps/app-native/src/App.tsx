// The application chunk of the main window. Loading it starts the application (telemetry,
// connectivity, session) once per page.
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
