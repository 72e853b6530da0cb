// The page's one background worker for waveforms: it downsamples peaks off the page thread and
// answers each request with its `jobId`.
import { downsamplePeaks, type ResampleReply, type ResampleRequest } from "./resample";

addEventListener("message", (event: MessageEvent<ResampleRequest>) => {
  const { jobId, input, length, normalise } = event.data;
  const reply: ResampleReply = { jobId, result: downsamplePeaks(input, length, normalise) };
  postMessage(reply);
});
