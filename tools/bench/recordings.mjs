// Memory across recordings in the real web view: the host signed in at the chat records ten
// consultations of 30 s in a row (WebKit's mock microphone), finishing each; the main window's
// web process is measured after a full collection once the first and once the tenth is done.
//   node tools/bench/recordings.mjs <host> <probe folder> [recordings] [seconds]
import { ProbedRun, pss, sleep } from "./probed.mjs";

const [host, probeDir, countText, secondsText] = process.argv.slice(2);
const count = Number(countText ?? process.env.RECORDINGS ?? 10);
const seconds = Number(secondsText ?? process.env.RECORDING_SECONDS ?? 30);
const limitMiB = 10e6 / 2 ** 20; // 10 MB

const run = new ProbedRun(host, "recordings", probeDir, { NIMBO_MOCK_CAPTURE: "1" });
let failed = false;
try {
  const login = await run.waitFor((e) => e.what === "text" && e.path === "/login", 60_000);
  if (!login) throw new Error("the login screen did not come");
  const page = login.pid;
  const ask = async (command, what, test = () => true, timeoutMs = 30_000) => {
    const since = run.events().length;
    run.command(page, command);
    const answer = await run.waitFor(
      (e, i) => i >= since && e.pid === page && (e.what === what || e.what === "probe-error") && test(e),
      timeoutMs,
    );
    if (!answer || answer.what === "probe-error") throw new Error(`${command}: ${answer?.more ?? "no answer"}`);
    return answer;
  };
  // The button may not be there yet (a card still settling): ask again until it is.
  const click = async (text, timeoutMs = 60_000) => {
    const limit = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await ask(`click ${text}`, "clicked");
      } catch (error) {
        if (Date.now() > limit) throw error;
        await sleep(1000);
      }
    }
  };
  const collected = async () => {
    await ask("collect", "collected");
    await sleep(1000);
    return pss([page]);
  };

  await click("Login");
  if (!(await run.waitFor((e) => e.what === "navigated" && e.more === "/chat", 60_000)))
    throw new Error("sign-in did not reach the chat");
  await sleep(3000);
  const figures = [];
  for (let i = 1; i <= count; i++) {
    await click("Consultation");
    await sleep(seconds * 1000);
    await click("Finish & Create Documents");
    // The upload and the documents it starts.
    await sleep(8000);
    const mib = await collected();
    figures.push(mib);
    console.log(`recording ${i}/${count}: web process ${mib.toFixed(1)} MiB after a collection`);
  }
  const growth = figures.at(-1) - figures[0];
  failed = Math.abs(growth) > limitMiB;
  console.log(
    `web process after the ${count}th recording against after the 1st: ${growth >= 0 ? "+" : ""}${growth.toFixed(1)} MiB ` +
      `(target within 10 MB) ${failed ? "OVER TARGET" : "OK"}`,
  );
} catch (error) {
  failed = true;
  console.log(`recordings: ${error instanceof Error ? error.message : String(error)}`);
} finally {
  await run.stop();
}
process.exitCode = failed ? 1 : 0;
