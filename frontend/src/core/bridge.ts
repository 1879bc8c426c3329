// The one object through which pages reach the desktop shell. The wire is written down in bridge.md.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type Unsubscribe = () => void;

export interface NativeBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unsubscribe>;
  currentWindowLabel(): string | undefined;
  closeCurrentWindow(): Promise<void>;
  onCurrentWindowFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe>;
  startDragging(): Promise<void>;
  appVersion(): Promise<string>;
  openExternalUrl(url: string): Promise<void>;
}

/** What native-ipc.js installs on the page's global object. */
interface NativeIpc {
  readonly label: string;
  readonly version: string;
  subscribe(event: string, handler: (record: EventRecord) => void): Unsubscribe;
  subscribeFocus(handler: (focused: boolean) => void): Unsubscribe;
}

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellGlobals {
  __KESTRO_IPC__?: NativeIpc;
  __KESTRO_WINDOW_LABEL__?: string;
  webkit?: { messageHandlers?: { kestro?: MessageHandler; kestroShell?: MessageHandler } };
}

const NOT_IN_SHELL = "not running inside the Kestro desktop shell";

function shellGlobals(): ShellGlobals {
  return globalThis as unknown as ShellGlobals;
}

/** True exactly when the pages run inside the desktop shell. */
export function isNativePresent(): boolean {
  return shellGlobals().__KESTRO_IPC__ !== undefined;
}

type Envelope = { ok: true; result?: unknown } | { ok: false; error?: unknown };

function parseEnvelope(reply: unknown): Envelope {
  if (typeof reply !== "string") throw "invalid reply from the desktop shell";
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw "invalid reply from the desktop shell";
  }
  if (typeof envelope !== "object" || envelope === null || typeof (envelope as Envelope).ok !== "boolean") {
    throw "invalid reply from the desktop shell";
  }
  return envelope as Envelope;
}

async function post(handler: "kestro" | "kestroShell", message: Record<string, unknown>): Promise<unknown> {
  const target = shellGlobals().webkit?.messageHandlers?.[handler];
  if (!isNativePresent() || !target) throw NOT_IN_SHELL;
  let reply: unknown;
  try {
    reply = await target.postMessage(JSON.stringify(message));
  } catch (error) {
    // Pages show error texts as they are: a rejected message becomes its plain text too.
    throw error instanceof Error ? error.message : String(error);
  }
  const envelope = parseEnvelope(reply);
  if (!envelope.ok) throw String(envelope.error ?? "");
  return envelope.result ?? null;
}

function shellOperation(op: string, args: Record<string, unknown> = {}): Promise<void> {
  return post("kestroShell", { op, args }).then(() => undefined);
}

const nativeBridge: NativeBridge = {
  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return post("kestro", { cmd, args }) as Promise<T>;
  },
  async listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unsubscribe> {
    const ipc = shellGlobals().__KESTRO_IPC__;
    if (!ipc) return () => {};
    return ipc.subscribe(event, handler as (record: EventRecord) => void);
  },
  currentWindowLabel(): string | undefined {
    return shellGlobals().__KESTRO_WINDOW_LABEL__;
  },
  closeCurrentWindow: () => shellOperation("close_window"),
  async onCurrentWindowFocusChanged(handler: (focused: boolean) => void): Promise<Unsubscribe> {
    const ipc = shellGlobals().__KESTRO_IPC__;
    if (!ipc) throw NOT_IN_SHELL;
    return ipc.subscribeFocus(handler);
  },
  startDragging: () => shellOperation("start_dragging"),
  async appVersion(): Promise<string> {
    const ipc = shellGlobals().__KESTRO_IPC__;
    if (!ipc) throw NOT_IN_SHELL;
    return ipc.version;
  },
  openExternalUrl: (url: string) => shellOperation("open_url", { url }),
};

/** The bridge every page uses. */
export function getBridge(): NativeBridge {
  return nativeBridge;
}
