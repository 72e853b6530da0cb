// The shell's public face: the root component. Loading it starts the application (telemetry,
// connectivity, session) once per page.
import { startApplication } from "./startApplication";

export { App } from "./App";

startApplication();
