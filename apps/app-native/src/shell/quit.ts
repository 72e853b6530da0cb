// Leaving: the title bar's Quit, a close of the window from the window manager (Alt+F4, the task
// bar), the menu's Quit and Ctrl+Q all ask first, and so does signing out while a recording is not
// stored; what was recorded is then stored before the app closes or the user's data is let go.
import { hasUnstoredRecordings, storeRecordings } from "../documents";
import { platform } from "../platform";
import { signOut } from "../session";

export const quitConfirmation = { message: "Are you sure?", title: "Quit MARVEK" } as const;

export const signOutConfirmation = {
  message: "A recording has not been saved yet. Save it and sign out?",
  title: "Sign out of MARVEK",
} as const;

const storeFailedMessage = (then: string) =>
  `The recording could not be saved. ${then} anyway and lose it?`;

let asking = false;

/**
 * One question at a time: a request that arrives while a question is open is dropped. Asks with
 * `confirmation` (when given), stores the recordings, asks again if that fails, then `leave`s.
 */
async function leaveAfterConfirmation(
  confirmation: { message: string; title: string } | null,
  then: string,
  leave: () => Promise<void>,
): Promise<void> {
  if (asking) return;
  asking = true;
  try {
    const { dialog, logger } = platform;
    if (confirmation && !(await dialog.confirm(confirmation.message, confirmation.title))) return;
    try {
      await storeRecordings();
    } catch (failure) {
      logger.error(failure);
      const title = confirmation?.title ?? signOutConfirmation.title;
      if (!(await dialog.confirm(storeFailedMessage(then), title))) return;
    }
    await leave();
  } finally {
    asking = false;
  }
}

/**
 * Asks the user and, when confirmed, stores what is being recorded and closes this page's
 * window; closing "main" ends the application.
 */
export function quitAfterConfirmation(): Promise<void> {
  return leaveAfterConfirmation(quitConfirmation, "Quit", () => platform.appWindow.close());
}

/**
 * Signs out; while a recording is not stored the user is asked first, and the recording is
 * stored and the microphone released before the user's data is cleared.
 */
export function signOutAfterConfirmation(): Promise<void> {
  const confirmation = hasUnstoredRecordings() ? signOutConfirmation : null;
  return leaveAfterConfirmation(confirmation, "Sign out", () => {
    // Settles only once the identity provider's page has answered in the browser: not waited
    // for, so that the next question is not held up by it.
    signOut().catch((failure: unknown) => platform.logger.error(failure));
    return Promise.resolve();
  });
}

/** Answers every close request of this page's window with the quit confirmation. */
export function listenToCloseRequests(): () => void {
  // The host holds a close that the window manager or its menu asks for and tells the page instead.
  return platform.appWindow.onCloseRequested(() => {
    quitAfterConfirmation().catch((failure: unknown) => platform.logger.error(failure));
  });
}
