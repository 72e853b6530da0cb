// Quitting: the title bar's Quit and a close of the window from the window manager (Alt+F4, the
// task bar) both ask first, so a recording in progress is not lost to a stray close.
import { platform } from "../platform";

export const quitConfirmation = { message: "Are you sure?", title: "Quit MARVEK" } as const;

let asking = false;

/**
 * Asks the user and, when confirmed, closes this page's window; closing "main" ends the
 * application. A request that arrives while the question is open is dropped.
 */
export async function quitAfterConfirmation(): Promise<void> {
  if (asking) return;
  asking = true;
  try {
    const confirmed = await platform.dialog.confirm(
      quitConfirmation.message,
      quitConfirmation.title,
    );
    if (confirmed) await platform.appWindow.close();
  } finally {
    asking = false;
  }
}

/** Answers every close request of this page's window with the quit confirmation. */
export function listenToCloseRequests(): () => void {
  // The host holds a close that the window manager asks for and tells the page instead.
  return platform.appWindow.onCloseRequested(() => {
    quitAfterConfirmation().catch((failure: unknown) => platform.logger.error(failure));
  });
}
