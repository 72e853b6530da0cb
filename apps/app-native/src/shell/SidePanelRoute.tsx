import { useLocation } from "react-router-dom";
import { navigationStateOf, SideRoute } from "./navigation";
import { SidePanelLayout } from "./SidePanelLayout";

/** The signed-in layout, with the side panel's route taken from the navigation state. */
export function SidePanelRoute() {
  const location = useLocation();
  const sideRoute = navigationStateOf(location).side ?? SideRoute.CHAT;
  return <SidePanelLayout sideRoute={sideRoute} pathname={location.pathname} />;
}
