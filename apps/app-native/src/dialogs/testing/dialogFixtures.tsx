// The dialogs under test: the session's fake cloud behind the platform, a query cache of their
// own, the kit's theme, and a router in memory whose query opens the dialog under test as the
// page's dialog layer does ("dialog" names it; closing deletes "dialog").
import { Theme } from "@radix-ui/themes";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useEffect, type ComponentType } from "react";
import {
  MemoryRouter,
  useLocation,
  useNavigate,
  useSearchParams,
  type Location,
  type NavigateFunction,
} from "react-router-dom";
import { render } from "../../kit/testing/render";
import { platform } from "../../platform";
import { bindInertHostServices } from "../../platform/testing/inertHost";
import { bindFakePlatform } from "../../session/testing/fakes";
import { userStore, type User } from "../../session";
import type { DialogProps } from "../DialogProps";
import { dialogParam, useQueryUpdate } from "../../kit";

export {
  click,
  getByText,
  openMenu,
  pageText,
  queryAllByText,
  settle,
  update,
  waitFor,
} from "../../kit/testing/interactions";
export { recordEvents } from "../../monitoring/testing/recordEvents";
export { setFlags } from "../../session/testing/fakes";

// Pages of the product site open in the system browser through the host; the test document
// must not try to load them.
window.addEventListener("click", (event) => {
  if (event.target instanceof Element && event.target.closest('a[target="_blank"]')) {
    event.preventDefault();
  }
});

/** Where the router in memory stands. */
export const current: { location?: Location } = {};

/** The fake cloud, and the other host services the dialogs' actions reach, inert. */
export function bindDialogPlatform() {
  return { ...bindFakePlatform(platform), ...bindInertHostServices(platform) };
}

export function makeUser(id = "user-1", profile: Partial<User["profile"]> = {}): User {
  return {
    id,
    email: `${id}@clinic.example`,
    profile: {
      title: "Dr",
      firstName: "Ann",
      lastName: "Lee",
      credentials: "",
      site: "",
      signature: "",
      specialities: [],
      ...profile,
    },
    organization: { name: "clinic", displayName: "Clinic" },
  };
}

export const signInAs = (user: User | null) =>
  act(async () => {
    userStore.user = user;
    await Promise.resolve();
  });

function DialogHost({ name, Dialog }: { name: string; Dialog: ComponentType<DialogProps> }) {
  const [params] = useSearchParams();
  const changeQuery = useQueryUpdate();
  return (
    <Dialog
      open={params.get(dialogParam)?.toLowerCase() === name}
      onOpenChange={(open) => {
        if (!open) changeQuery((query) => query.delete(dialogParam));
      }}
    />
  );
}

/** Mounts the dialog at "/chat" + `search`; `open(search)` changes the query later. */
export async function renderDialog(name: string, Dialog: ComponentType<DialogProps>, search = "") {
  // Failed queries report at once; the cache's retries are the cache's own business.
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const rendered = await render(
    <QueryClientProvider client={queryClient}>
      <Theme>
        <MemoryRouter initialEntries={[`/chat${search}`]}>
          <DialogHost name={name} Dialog={Dialog} />
          <LocationProbe />
        </MemoryRouter>
      </Theme>
    </QueryClientProvider>,
  );
  return { ...rendered, queryClient };
}

/** Where the query stands, as "?…" or "". */
export const search = () => current.location?.search ?? "";

/** Sets the page's query, as a link of the chat would. */
export const navigateTo = (query: string) =>
  act(async () => {
    await navigateHandle.navigate?.(`/chat${query}`);
  });

const navigateHandle: { navigate?: NavigateFunction } = {};

function LocationProbe() {
  const location = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    current.location = location;
    navigateHandle.navigate = navigate;
  });
  return null;
}

/** The open dialog's sheet. */
export const sheet = (name: string) =>
  document.querySelector<HTMLElement>(`[data-dialog="${name}"]`);

// The kit's tab trigger holds its label twice (once hidden, to keep its width when bold).
const labelOf = (tab: Element) => tab.firstElementChild?.textContent ?? tab.textContent;

/** The selected tab's label. */
export const selectedTab = () => {
  const tab = document.querySelector('[role="tab"][aria-selected="true"]');
  return tab ? labelOf(tab) : null;
};

export const tabLabels = () => [...document.querySelectorAll('[role="tab"]')].map(labelOf);

/** Types into a text field as a person would: React sees an input event with the new value. */
export async function typeInto(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  await act(async () => {
    const prototype = Object.getPrototypeOf(field) as object;
    Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await Promise.resolve();
  });
}

export const fieldByPlaceholder = <E extends HTMLInputElement | HTMLTextAreaElement>(
  placeholder: string,
) => {
  const field = document.querySelector<E>(`[placeholder="${placeholder}"]`);
  if (!field) throw new Error(`no field with the placeholder "${placeholder}"`);
  return field;
};

/** Picks a tab as a pointer does (the kit's tabs act on the press). */
export async function selectTab(label: string) {
  const tab = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find(
    (element) => labelOf(element) === label,
  );
  if (!tab) throw new Error(`no tab "${label}"`);
  await act(async () => {
    tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    await Promise.resolve();
  });
}
