import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridgeModule, resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { flush } from "../test/deferred";

vi.mock("../core/bridge", () => fakeBridgeModule());
const { routeAtStart } = await import("./startup-routing");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});

interface Reads {
  general?: Record<string, unknown>;
  microphone?: string;
  accessibility?: string;
  modelReady?: boolean;
  failing?: string;
}

const READY = { microphone: "granted", accessibility: "granted", modelReady: true };

/** Answers the four reads, then every write with the patched settings; gives the decision and the writes. */
async function route(reads: Reads, writeFails = false) {
  const decision = routeAtStart();
  await flush();
  const answers: Record<string, unknown> = {
    get_settings: { general: reads.general ?? {} },
    microphone_status: reads.microphone,
    accessibility_status: reads.accessibility,
    engine_status: { modelId: "parakeet-tdt-0.6b-v3-int8", modelReady: reads.modelReady },
  };
  expect(bridge.invokes.map((call) => call.cmd).sort()).toEqual(Object.keys(answers).sort());
  for (const call of bridge.invokes) {
    if (call.cmd === reads.failing) call.answer.reject("read failed");
    else call.answer.resolve(answers[call.cmd]);
  }
  await flush();
  const writes = bridge.calls("update_settings");
  for (const write of writes) {
    if (writeFails) write.answer.reject("write failed");
    else write.answer.resolve({});
  }
  return { view: await decision, writes: writes.map((write) => write.args.patch) };
}

const CLEAR_AND_RESTART = { general: { onboardingCompleted: false, onboardingResumeStep: null } };
const CLEAR_RESUME = { general: { onboardingResumeStep: null } };
const STEP_1 = { view: "onboarding", step: 1 };

describe("start-up routing", () => {
  it.each([
    ["fresh settings", { ...READY }, STEP_1, []],
    ["complete and ready", { ...READY, general: { onboardingCompleted: true } }, { view: "home" }, []],
    [
      "complete and ready keeps a stored resume step",
      { ...READY, general: { onboardingCompleted: true, onboardingResumeStep: 7 } },
      { view: "home" },
      [],
    ],
    ["complete, Accessibility not trusted", { ...READY, accessibility: "notDetermined", general: { onboardingCompleted: true } }, STEP_1, [CLEAR_AND_RESTART]],
    ["complete, microphone unsupported", { ...READY, microphone: "unsupported", general: { onboardingCompleted: true } }, STEP_1, [CLEAR_AND_RESTART]],
    ["complete, model not ready", { ...READY, modelReady: false, general: { onboardingCompleted: true } }, STEP_1, [CLEAR_AND_RESTART]],
    ["incomplete, resume at 7", { ...READY, general: { onboardingResumeStep: 7 } }, { view: "onboarding", step: 7 }, [CLEAR_RESUME]],
    ["incomplete, resume at 3 with nothing granted", { general: { onboardingResumeStep: 3 } }, { view: "onboarding", step: 3 }, [CLEAR_RESUME]],
    ["resume 0 stays stored", { ...READY, general: { onboardingResumeStep: 0 } }, STEP_1, []],
    ["resume 10 stays stored", { ...READY, general: { onboardingResumeStep: 10 } }, STEP_1, []],
    ["resume 6 names no step", { ...READY, general: { onboardingResumeStep: 6 } }, STEP_1, []],
    ["resume 7.5 is not a whole number", { ...READY, general: { onboardingResumeStep: 7.5 } }, STEP_1, []],
    ["resume \"7\" is text", { ...READY, general: { onboardingResumeStep: "7" } }, STEP_1, []],
  ])("%s", async (_name, reads, view, writes) => {
    expect(await route(reads as Reads)).toEqual({ view, writes });
  });

  it.each(["get_settings", "microphone_status", "accessibility_status", "engine_status"])(
    "a failed %s opens step 1 without writing",
    async (failing) => {
      expect(await route({ ...READY, general: { onboardingCompleted: true }, failing })).toEqual({ view: STEP_1, writes: [] });
    },
  );

  it.each([
    ["restarting a complete setup", { ...READY, modelReady: false, general: { onboardingCompleted: true } }],
    ["clearing the resume step", { ...READY, general: { onboardingResumeStep: 7 } }],
  ])("a failed write while %s opens step 1", async (_name, reads) => {
    expect((await route(reads, true)).view).toEqual(STEP_1);
  });

  it("opens step 1 of fresh settings without waiting for the status reads", async () => {
    const decision = routeAtStart();
    await flush();
    expect(bridge.invokes.map((call) => call.cmd)).toEqual(
      ["get_settings", "microphone_status", "accessibility_status", "engine_status"],
    );
    bridge.calls("get_settings")[0]!.answer.resolve({ general: { onboardingResumeStep: 0 } });
    expect(await decision).toEqual(STEP_1);
    expect(bridge.calls("update_settings")).toEqual([]);
  });

  it.each([
    ["a completed setup", { onboardingCompleted: true }],
    ["a stored step", { onboardingResumeStep: 7 }],
  ])("waits for the status reads with %s", async (_name, general) => {
    let decided = false;
    void routeAtStart().then(() => {
      decided = true;
    });
    await flush();
    bridge.calls("get_settings")[0]!.answer.resolve({ general });
    await flush();
    expect(decided).toBe(false);
    expect(bridge.calls("update_settings")).toEqual([]);
  });

  it("waits for the write before it opens the resumed step", async () => {
    let decided = false;
    const decision = routeAtStart().then((view) => {
      decided = true;
      return view;
    });
    await flush();
    for (const call of bridge.invokes) {
      call.answer.resolve(call.cmd === "get_settings" ? { general: { onboardingResumeStep: 7 } } : call.cmd === "engine_status" ? {} : "granted");
    }
    await flush();
    expect(decided).toBe(false);
    bridge.calls("update_settings")[0]!.answer.resolve({});
    expect(await decision).toEqual({ view: "onboarding", step: 7 });
  });
});
