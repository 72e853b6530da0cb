import { lazy, Suspense } from "react";
import { useUser } from "../session";

// The menu brings the kit's drop-down menu and avatar; a signed-out title bar (the login
// screen's) has no menu to show, so they load only once a user is known.
const UserMenu = lazy(() => import("./UserMenu").then(({ UserMenu }) => ({ default: UserMenu })));

/** The title bar's user menu, loaded when there is a user to show it for. */
export function DeferredUserMenu() {
  const { user } = useUser();
  if (!user) return null;
  return (
    <Suspense fallback={null}>
      <UserMenu />
    </Suspense>
  );
}
