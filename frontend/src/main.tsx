import "./core/first-frame-fonts";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { App } from "./core/App";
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
