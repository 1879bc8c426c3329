// The setup assistant in the running application on the test display, with fresh settings: the first
// start opens it, a user's run through it (the generated model installed, so the model step finds it)
// reaches the home view, the model step of a build without a model server downloads the model from the
// model hub, without a network it says how to install the model by hand (also after refusing a wrong
// file put in place) and sees the model installed by hand once the window gets the focus back or Download
// is chosen again, a restart from the permissions step comes back on that step, Skip Setup leaves the
// home view behind, and the home view's button stops a dictation however it started and says why a start
// failed.
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { appTestScope, clickOn, loadTestMicrophone, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until, xdotool } from "./app-driver";

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const MICROPHONE = `KestroHomeMic${process.pid}`;
// The application downloading from a model hub on loopback (tests/support/programs/desktop_with_model_hub.cpp).
const WITH_MODEL_HUB = process.env.KESTRO_WITH_MODEL_HUB ?? "";
// The generated model the hub serves (its encoder's size is the pinned one there).
const FIXTURES = process.env.KESTRO_FIXTURE_DIR ?? "";
// An address on which nothing answers: every request of the hub program's downloads fails to connect.
const NO_NETWORK = "https://127.0.0.1:1";
const scope = appTestScope();

const CONTINUE = ".step-footer .button-primary";

interface Screen {
  layout: string | null;
  title: string | null;
  counter: string | null;
}

const screen = (running: RunningApp) =>
  running.evaluate<Screen>(
    "main",
    `({
      layout: document.querySelector("[data-layout]")?.dataset.layout ?? null,
      title: (document.querySelector(".hero-title, .step-title"))?.textContent ?? null,
      counter: document.querySelector(".step-counter")?.textContent ?? null,
    })`,
  );

async function showing(running: RunningApp, expected: Screen, what: string): Promise<void> {
  await until(() => screen(running), (seen) => JSON.stringify(seen) === JSON.stringify(expected), what);
}

/** The step heading that has the focus, for screen readers to start from; none when another element has it. */
const focusedHeading = (running: RunningApp) =>
  running.evaluate<string | null>("main", `document.activeElement?.matches(".step-title, .hero-title") ? document.activeElement.textContent : null`);

async function continueWhenEnabled(running: RunningApp): Promise<void> {
  await until(() => running.evaluate<boolean>("main", `document.querySelector("${CONTINUE}")?.disabled === false`), Boolean, "Continue enabled");
  await running.pointerClick("main", CONTINUE);
}

const WELCOME: Screen = { layout: "hero", title: "Welcome to Kestro", counter: null };

interface Card {
  title: string | null;
  line: string | null;
  hint: string | null;
  badge: string | null;
  button: string | null;
}

const modelCard = (running: RunningApp) =>
  running.evaluate<Card>(
    "main",
    `({
      title: document.querySelector(".download-card .card-title")?.textContent ?? null,
      line: document.querySelector(".download-card .card-sub")?.textContent ?? null,
      hint: document.querySelector(".download-card .card-hint")?.textContent ?? null,
      badge: document.querySelector(".download-card .badge")?.textContent ?? null,
      button: document.querySelector(".download-card .card-actions button.button-secondary")?.textContent ?? null,
    })`,
  );

/** From the welcome step to the model step, with the phases of the model download events the page gets recorded. */
async function toTheModelStep(running: RunningApp): Promise<() => Promise<string[]>> {
  await showing(running, WELCOME, "the welcome step");
  await running.evaluate(
    "main",
    `(window.__phases = [], window.__KESTRO_IPC__.subscribe("model-download://state", ({ payload }) =>
       window.__phases.push(payload.phase + (payload.message ? ":" + payload.message : ""))), true)`,
  );
  await running.pointerClick("main", ".hero-actions .button-primary");
  await showing(running, { layout: "sidebar", title: "Choose Your Language", counter: "Step 2 of 8" }, "the language step");
  await continueWhenEnabled(running);
  await until(() => screen(running), (seen) => seen.counter === "Step 3 of 8", "the model step");
  return () => running.evaluate<string[]>("main", "window.__phases");
}
const PERMISSIONS: Screen = { layout: "sidebar", title: "Permissions", counter: "Step 6 of 8" };
const ALL_SET: Screen = { layout: "hero", title: "You're all set", counter: null };

describe.skipIf(SKIP_OUTSIDE_RIGS)("the setup assistant in the running application", () => {
  it("opens on the welcome step at the first start, and a run through it ends on the home view", async () => {
    const running = await RunningApp.start();
    scope.app = running;
    await showing(running, WELCOME, "the welcome step");
    running.installGeneratedModel("transducer", PARAKEET);
    await running.pointerClick("main", ".hero-actions .button-primary");

    // Step 2: the spoken language (a native popup, so chosen through the page).
    await showing(running, { layout: "sidebar", title: "Choose Your Language", counter: "Step 2 of 8" }, "the language step");
    await running.evaluate(
      "main",
      `(() => { const s = document.querySelector(".step-body select"); s.value = "de"; s.dispatchEvent(new Event("change", { bubbles: true })); return true; })()`,
    );
    await until(() => running.settingsFile().dictation?.language, (language) => language === "de", "the stored language");
    expect(running.settingsFile().general.onboardingLanguageSelected).toBe(true);
    await continueWhenEnabled(running);

    // Step 3 finds the installed model and makes it the active one.
    await until(() => screen(running), (seen) => seen.counter === "Step 3 of 8", "the model step");
    await until(() => running.settingsFile().dictation?.activeModelId, (id) => id === PARAKEET, "the active model");
    await continueWhenEnabled(running);

    // Step 4 with the key left off skips Smart Turn; on Linux both permissions are granted at once. Each
    // step shows with the focus on its heading.
    await until(() => screen(running), (seen) => seen.counter === "Step 4 of 8", "the after-dictation step");
    await until(() => focusedHeading(running), (heading) => heading === "After Dictation Key", "the focus on the step's heading");
    await continueWhenEnabled(running);
    await showing(running, PERMISSIONS, "the permissions step");
    await until(() => focusedHeading(running), (heading) => heading === "Permissions", "the focus on the step's heading");
    await until(
      () => running.evaluate<string[]>("main", `[...document.querySelectorAll("[data-permission]")].map((row) => row.dataset.state)`),
      (states) => states.length === 2 && states.every((state) => state === "granted"),
      "both permissions granted",
    );
    await continueWhenEnabled(running);

    // Step 8: a preset shortcut, stored and grabbed.
    await until(() => screen(running), (seen) => seen.counter === "Step 7 of 8", "the shortcut step");
    await running.pointerClick("main", ".presets .preset", "Ctrl+Super+D");
    await until(() => running.settingsFile().dictation?.shortcut?.accelerator, (accelerator) => accelerator === "Control+Command+D", "the stored shortcut");
    await continueWhenEnabled(running);

    await showing(running, ALL_SET, "the last step");
    await until(() => focusedHeading(running), (heading) => heading === "You're all set", "the focus on the last step's heading");
    await until(() => running.settingsFile().general.onboardingCompleted, (done) => done === true, "setup completed");
    await until(() => running.evaluate<string | null>("main", textOf(".shortcut-glyphs")), (glyphs) => glyphs === "Ctrl+Super+D", "the shortcut's glyphs");

    // The next start opens the home view: no assistant, setup still complete.
    scope.app = await running.startAgain();
    await showing(scope.app, ALL_SET, "the home view");
    expect(await scope.app.evaluate<number>("main", `document.querySelectorAll(".sidebar").length`)).toBe(0);
    expect(scope.app.settingsFile().general.onboardingCompleted).toBe(true);
  });

  it("downloads the recommended model from its hub repository at the model step, and the card reads Downloaded", async () => {
    if (!WITH_MODEL_HUB) throw new Error("KESTRO_WITH_MODEL_HUB names the application with the loopback model hub");
    const running = await RunningApp.start(undefined, WITH_MODEL_HUB);
    scope.app = running;
    await showing(running, WELCOME, "the welcome step");
    await running.pointerClick("main", ".hero-actions .button-primary");
    await showing(running, { layout: "sidebar", title: "Choose Your Language", counter: "Step 2 of 8" }, "the language step");
    await continueWhenEnabled(running);

    // Nothing is installed: the step starts the download itself, and the card ends downloaded and ready.
    await until(() => screen(running), (seen) => seen.counter === "Step 3 of 8", "the model step");
    const card = () =>
      running.evaluate<{ title: string | null; line: string | null; badge: string | null }>(
        "main",
        `({
          title: document.querySelector(".download-card .card-title")?.textContent ?? null,
          line: document.querySelector(".download-card .card-sub")?.textContent ?? null,
          badge: document.querySelector(".download-card .badge")?.textContent ?? null,
        })`,
      );
    const downloaded = await until(card, (seen) => seen.badge === "Downloaded", "the card's Downloaded badge");
    expect(downloaded.title).toBe("Parakeet TDT 0.6b v3");
    expect(downloaded.line).toMatch(/^Downloaded · /);
    await until(() => running.settingsFile().dictation?.activeModelId, (id) => id === PARAKEET, "the active model");
    expect(await running.evaluate<boolean>("main", `document.querySelector("${CONTINUE}")?.disabled === false`)).toBe(true);
    expect(running.headless<{ state: string; id: string }>({ command: "model_status" })).toMatchObject({ state: "present", id: PARAKEET });

    // Every file was asked of the hub at its repository and pinned revision, and came from the content
    // host the hub sent the request on to.
    const repository = "/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/2bda32ec70b097a55adaa07d9a7173915b43cc78/";
    for (const path of ["encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"]) {
      expect(running.log).toContain(`model hub: hub ${repository}${path}`);
    }
    for (const blob of [1, 2, 3, 4]) expect(running.log).toContain(`model hub: content /blobs/${blob}`);
  });

  it("without a network, the model step's card says how to install the model by hand and where", async () => {
    if (!WITH_MODEL_HUB) throw new Error("KESTRO_WITH_MODEL_HUB names the application with the loopback model hub");
    const running = await RunningApp.start((_home, env) => (env.KESTRO_TEST_HUB_ORIGIN = NO_NETWORK), WITH_MODEL_HUB);
    scope.app = running;
    await toTheModelStep(running);
    const failed = await until(() => modelCard(running), (seen) => seen.button === "Download" && seen.hint !== null, "the card's failure");
    const root = running.headless<{ modelsRoot: string }>({ command: "model_status" }).modelsRoot;
    expect(failed.title).toBe("Parakeet TDT 0.6b v3");
    // The download's error event and the command's failure, whose text leads with the kind.
    expect(failed.line).toMatch(/^(network: )?Failed to connect to 127\.0\.0\.1 port 1\b/);
    expect(failed.hint).toBe(
      `No network? You can install this model by hand: put its files in ${join(root, PARAKEET)}. See “Installing a model without network” in the README.`,
    );
    expect(await running.evaluate<string | null>("main", textOf(".download-card .card-hint bdi[dir=ltr]"))).toBe(join(root, PARAKEET));
    expect(await running.evaluate<boolean>("main", `document.querySelector("${CONTINUE}")?.disabled === true`)).toBe(true);
  });

  // The model put in place by hand (its files and install record) while the step shows its failure.
  it("a model installed by hand while the model step shows is seen when the window gets the focus back", async () => {
    if (!WITH_MODEL_HUB) throw new Error("KESTRO_WITH_MODEL_HUB names the application with the loopback model hub");
    const running = await RunningApp.start((_home, env) => (env.KESTRO_TEST_HUB_ORIGIN = NO_NETWORK), WITH_MODEL_HUB);
    scope.app = running;
    await toTheModelStep(running);
    await until(() => modelCard(running), (seen) => seen.button === "Download" && seen.hint !== null, "the card's failure");
    // Another window has the focus while the files are put in place.
    await running.invoke("main", "open_settings_window");
    await until(() => running.page("settings"), Boolean, "the settings window");
    running.focusWindow("Kestro Settings");
    running.installGeneratedModel("transducer", PARAKEET);
    expect((await modelCard(running)).badge).toBeNull();
    await running.focusPageWindow("main");
    const ready = await until(() => modelCard(running), (seen) => seen.badge === "Downloaded", "the card reading Downloaded");
    expect(ready.line).toMatch(/^Downloaded · /);
    expect(ready.hint).toBeNull();
    await until(() => running.settingsFile().dictation?.activeModelId, (id) => id === PARAKEET, "the active model");
    expect(await running.evaluate<boolean>("main", `document.querySelector("${CONTINUE}")?.disabled === false`)).toBe(true);
  });

  it("a model installed by hand while the model step shows is found by choosing Download again", async () => {
    if (!WITH_MODEL_HUB) throw new Error("KESTRO_WITH_MODEL_HUB names the application with the loopback model hub");
    const running = await RunningApp.start((_home, env) => (env.KESTRO_TEST_HUB_ORIGIN = NO_NETWORK), WITH_MODEL_HUB);
    scope.app = running;
    const phases = await toTheModelStep(running);
    await until(() => modelCard(running), (seen) => seen.button === "Download" && seen.hint !== null, "the card's failure");
    running.installGeneratedModel("transducer", PARAKEET);
    // The window keeps the focus: only the button looks again.
    await running.evaluate("main", clickOn(".download-card .card-actions button.button-secondary"));
    await until(() => modelCard(running), (seen) => seen.badge === "Downloaded", "the card reading Downloaded");
    expect((await phases()).at(-1)).toBe("done:Model already present");
    await until(() => running.settingsFile().dictation?.activeModelId, (id) => id === PARAKEET, "the active model");
  });

  it("a wrong file put in place is verified, named and removed, and the card's failure says so", async () => {
    if (!WITH_MODEL_HUB || !FIXTURES) throw new Error("KESTRO_WITH_MODEL_HUB and KESTRO_FIXTURE_DIR name the hub program and its files");
    const running = await RunningApp.start((_home, env) => (env.KESTRO_TEST_HUB_ORIGIN = NO_NETWORK), WITH_MODEL_HUB);
    scope.app = running;
    // Zeros of the pinned size where the encoder belongs, before the model step looks.
    await showing(running, WELCOME, "the welcome step");
    const root = running.headless<{ modelsRoot: string }>({ command: "model_status" }).modelsRoot;
    const encoder = join(root, PARAKEET, "encoder.int8.onnx");
    mkdirSync(join(root, PARAKEET), { recursive: true });
    writeFileSync(encoder, Buffer.alloc(statSync(join(FIXTURES, "nemo_tdt", "encoder.onnx")).size));

    const phases = await toTheModelStep(running);
    const removed = "; the encoder.int8.onnx in place did not match its pinned digest and was removed";
    const failed = await until(() => modelCard(running), (seen) => seen.button === "Download" && (seen.line ?? "").endsWith(removed), "the card's failure");
    expect(failed.line).toMatch(/^(network: )?Failed to connect to 127\.0\.0\.1 port 1\b/);
    expect(failed.hint).toMatch(/^No network\? You can install this model by hand/);
    // The file was hashed under the verifying phase, before any request for it.
    expect((await phases()).slice(0, 3)).toEqual(["connecting", "downloading", "verifying:encoder"]);
    const refusal = running.log.split("\n").find((line) => line.startsWith(`model download: ${encoder} `));
    expect(refusal).toMatch(/ has the digest [0-9a-f]{64} where [0-9a-f]{64} is pinned; removed it$/);
    expect(() => statSync(encoder)).toThrow();
  });

  it("a restart from the permissions step (the resume step stored, then restart_kestro) comes back on that step", async () => {
    const running = await RunningApp.start();
    scope.app = running;
    await showing(running, WELCOME, "the welcome step");
    // What the step's Restart button does; on Linux its row never offers it (both permissions are granted).
    await running.invoke("main", "update_settings", { patch: { general: { onboardingResumeStep: 7 } } });
    await running.restartFromPage("main");
    await showing(running, PERMISSIONS, "the permissions step after the restart");
    await until(() => running.settingsFile().general.onboardingResumeStep ?? null, (step) => step === null, "the resume step cleared");
    // A later start opens the first step again: the resume step is used once.
    scope.app = await running.startAgain();
    await showing(scope.app, WELCOME, "the welcome step on the next start");
  });

  it("Skip Setup marks setup complete and leaves the home view in the window", async () => {
    const running = await RunningApp.start();
    scope.app = running;
    await showing(running, WELCOME, "the welcome step");
    await running.pointerClick("main", ".hero-actions .button-plain", "Skip Setup");
    await until(() => running.settingsFile().general?.onboardingCompleted, (done) => done === true, "setup completed");
    await showing(running, ALL_SET, "the home view");
  });

  it("the home view's button stops a dictation the shortcut started, and says why a start it asked for failed", async () => {
    scope.cleanups.push(loadTestMicrophone(MICROPHONE));
    const first = await RunningApp.start();
    scope.app = first;
    first.installGeneratedModel("transducer", PARAKEET);
    first.headless({ command: "update_settings", args: { patch: { general: { onboardingCompleted: true }, dictation: { inputDeviceId: MICROPHONE } } } });
    const running = await first.startAgain();
    scope.app = running;
    await showing(running, ALL_SET, "the home view");
    const button = `document.querySelector(".hero-actions .button-primary")?.textContent ?? null`;
    const visible = `document.visibilityState`;

    // The shortcut, pressed on this display where no other program holds it.
    xdotool(["key", "alt+space"]);
    await running.engineRecording(true);
    await until(() => running.evaluate<string | null>("main", button), (text) => text === "Stop Dictating", "the button while dictating");
    await running.pointerClick("main", ".hero-actions .button-primary", "Stop Dictating");
    await running.engineRecording(false);
    await until(() => running.evaluate<string | null>("main", button), (text) => text === "Start Dictating", "the button once stopped");
    expect(await running.evaluate<string>("main", visible)).toBe("visible");

    // The model gone: the start the page asks for fails, and the page says why.
    running.headless({ command: "remove_model", args: { modelId: PARAKEET } });
    await running.pointerClick("main", ".hero-actions .button-primary", "Start Dictating");
    const failure = await until(
      () => running.evaluate<string | null>("main", textOf(".start-failure")),
      (text) => text !== null,
      "the failure line",
    );
    expect(failure).toMatch(/^The speech model isn't ready\. Download it in Settings and try again\. \S/);
    expect(await running.evaluate<string | null>("main", button)).toBe("Start Dictating");
    expect(await running.evaluate<string>("main", visible)).toBe("visible");
  });
});
