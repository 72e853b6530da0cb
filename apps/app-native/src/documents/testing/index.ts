// What the other areas' tests use of the engine: its fixtures and fake recorders, and the seams
// they drive (recorders from a test, a change of user, the easing of progress).
export { setRecorderFactory } from "../recorderFactory";
export { hydrateDocumentStore } from "../hydrate";
export { easeInOutQuad } from "../progress";
export { createFakeRecorder, createFakeRecorderFactory, type FakeRecorder } from "./fakeRecorder";
export { bindEngine, resetEngine, settle, transcriptionOf, type Engine } from "./engineFixtures";
