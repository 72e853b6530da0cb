// Connectivity's public face: the online flag and the cloud service's health, and the title
// bar's indicator of both.
export {
  connectivityStore,
  checkApiHealth,
  startApiHealthPolling,
  listenToNetworkStatus,
  startConnectivity,
  useConnectivity,
} from "./connectivityStore";
export type { ConnectivityState } from "./connectivityStore";
export { ConnectivityIndicator, networkIssuesFaqUrl } from "./ConnectivityIndicator";
