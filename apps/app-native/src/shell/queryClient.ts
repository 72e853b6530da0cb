import { QueryClient } from "@tanstack/react-query";

/**
 * The page's one server-state cache, with the cache's own defaults: a failed query is retried
 * three times, 1, 2 and 4 seconds apart, before it reports its error.
 */
export const queryClient = new QueryClient();
