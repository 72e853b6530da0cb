// The shell under test: fakes of the window, the host's confirmation dialog and the session's
// services bound into the platform, stores set to a known state, and a real router in memory
// around the component under test.
import { MotionGlobalConfig } from "motion/react";
import { act, useEffect, type ReactNode } from "react";
import {
  MemoryRouter,
  useLocation,
  useNavigate,
  useNavigationType,
  type Location,
  type NavigateFunction,
  type NavigationType,
} from "react-router-dom";
import { vi } from "vitest";
import { connectivityStore } from "../../connectivity";
import { platform, type AppWindowService, type PositionInMonitor } from "../../platform";
import {
  authStore,
  defaultFeatureFlags,
  featureFlagStore,
  userStore,
  type TokenRecord,
  type User,
} from "../../session";
import { bindFakePlatform } from "../../session/testing/fakes";
import { settle } from "../../kit/testing/interactions";
import { render } from "../../kit/testing/render";
import { AppProviders } from "../App";

export { settle };

// Entrance animations end at once. A cancelled animation in happy-dom rejects a promise that
// nothing observes (browsers mark it handled), which the test runner would report.
MotionGlobalConfig.skipAnimations = true;

/** A settled-by-the-test promise, for window operations that take their time. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The window as the shell sees it; each operation answers at once unless the test holds it. */
export function createFakeAppWindow() {
  const closeListeners = new Set<() => void>();
  const state = {
    positionInMonitor: "left" as PositionInMonitor,
    sidePanelWidth: 350,
    /** The next expand / collapse wait for this when set. */
    hold: undefined as Promise<void> | undefined,
  };
  const held = () => state.hold ?? Promise.resolve();
  const appWindow = {
    expand: vi.fn(held),
    collapse: vi.fn(held),
    minimise: vi.fn(() => Promise.resolve()),
    close: vi.fn(() => Promise.resolve()),
    get sidePanelWidth() {
      return state.sidePanelWidth;
    },
    get positionInMonitor() {
      return state.positionInMonitor;
    },
    collapsedWidth: 390,
    expandedWidth: 1000,
    isCollapsed: true,
    onCloseRequested(listener: () => void) {
      closeListeners.add(listener);
      return () => void closeListeners.delete(listener);
    },
  } satisfies AppWindowService & Record<string, unknown>;
  return {
    appWindow,
    state,
    /** What the host does when the window manager asks to close the window. */
    requestClose: () => closeListeners.forEach((listener) => listener()),
    closeListenerCount: () => closeListeners.size,
  };
}

/** Binds the fakes the shell reaches through the platform. */
export function bindShellPlatform() {
  const fakes = bindFakePlatform(platform);
  const window = createFakeAppWindow();
  const confirm = vi.fn<(message: string, title: string) => Promise<boolean>>(() =>
    Promise.resolve(false),
  );
  platform.bind("appWindow", window.appWindow).bind("dialog", { confirm });
  return { ...fakes, window, confirm };
}

export const token = (access = "access-1"): TokenRecord => ({
  access_token: access,
  token_type: "Bearer",
  scope: "openid",
  expires_in: 3600,
  expires_at: Date.now() + 3_600_000,
});

export function makeUser(more: Partial<User> = {}, profile: Partial<User["profile"]> = {}): User {
  return {
    id: "user-1",
    email: "ann.bee@clinic.example",
    profile: {
      title: "Dr",
      firstName: "Ann",
      lastName: "Bee",
      credentials: "",
      site: "",
      signature: "",
      specialities: [],
      ...profile,
    },
    organization: { name: "clinic", displayName: "Clinic North" },
    ...more,
  };
}

/** Signed out, no user, default flags, online with the service reachable. */
export function resetStores() {
  authStore.token = null;
  authStore.ehrToken = null;
  authStore.isAuthenticating = false;
  delete authStore.error;
  userStore.user = null;
  userStore.isFetchingProfile = false;
  delete userStore.fetchProfileError;
  featureFlagStore.featureFlags = { ...defaultFeatureFlags };
  connectivityStore.isOnline = true;
  connectivityStore.isApiAvailable = true;
  localStorage.clear();
}

export function signInAs(user: User = makeUser()) {
  authStore.token = token();
  userStore.user = user;
}

/** The router's current location, as the component under test left it. */
export const current: {
  location?: Location;
  navigationType?: NavigationType;
  navigate?: NavigateFunction;
} = {};

function LocationProbe() {
  const location = useLocation();
  const navigationType = useNavigationType();
  const navigate = useNavigate();
  useEffect(() => {
    Object.assign(current, { location, navigationType, navigate });
  });
  return null;
}

/** Navigates as a screen would, inside `act`. */
export const navigateTo = (to: string, state?: unknown) =>
  act(async () => {
    await current.navigate!(to, { state });
  });

export interface Entry {
  pathname: string;
  search?: string;
  state?: unknown;
}

/** Renders `ui` with the page's own providers around it, at `entry` of a router in memory. */
export function renderAt(entry: string | Entry, ui: ReactNode) {
  return render(
    <AppProviders>
      <MemoryRouter initialEntries={[entry]}>
        {ui}
        <LocationProbe />
      </MemoryRouter>
    </AppProviders>,
  );
}

/** Changes stores inside `act`, so the views follow before the test looks. */
export const update = (change: () => void) =>
  act(async () => {
    change();
    await Promise.resolve();
  });

/** The text a person would read: without the theme provider's inline script. */
export function textOf(element: Element): string {
  const copy = element.cloneNode(true) as Element;
  copy.querySelectorAll("script").forEach((script) => script.remove());
  return copy.textContent ?? "";
}
