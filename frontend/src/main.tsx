import "./core/first-frame-fonts";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { App } from "./core/App";
import { loadLocaleTables } from "./i18n/text";
import "./core/styles/index.css";

// The first render runs before the bundle's evaluation ends, so the page is in the document's first
// frame: a render scheduled for later misses that frame and waits for the next one.
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);

// An English page needs no other locale's table for its first frame: they are built after it (a page in
// another locale asks for them at once). A hidden window draws no frames, hence the timer as well; the
// tables are built once whichever comes first, and a failure is the language provider's to show.
const buildLocaleTables = () => loadLocaleTables().catch(() => undefined);
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(buildLocaleTables, 0)));
setTimeout(buildLocaleTables, 250);
