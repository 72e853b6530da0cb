import { useCallback, useState } from "react";
import { monitoring, type AnalyticsActionName } from "../monitoring";

export type SendEventOnce = (name: AnalyticsActionName, data?: object) => void;

/**
 * A sender that passes each event name to monitoring only the first time it is given. The names
 * sent live in the component's state, so they last exactly as long as the component instance (a
 * card mounted again starts afresh; an effect run twice in development does not send twice).
 */
export function useSendEventOnce(): SendEventOnce {
  const [sent] = useState(() => new Set<AnalyticsActionName>());
  return useCallback(
    (name, data) => {
      if (sent.has(name)) return;
      sent.add(name);
      monitoring.sendEvent(name, data);
    },
    [sent],
  );
}
