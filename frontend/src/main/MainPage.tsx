// The main window's page: nothing until the start-up routing has decided, then the home view or one
// setup assistant. An open-step request replaces either with a fresh assistant at that step; Skip Setup
// replaces the assistant with the home view.
import { useCallback, useEffect, useState } from "react";
import { useNativeEvents } from "../core/useNativeEvents";
import { Assistant } from "./Assistant";
import { DragStrip } from "./DragStrip";
import { routeAtStart, type StartView } from "./startup-routing";
import { isStepNumber } from "./steps";
import "./main.css";

/** Each decision carries a new generation, so the same step asked for twice still remounts the assistant. */
type MainView = (StartView & { generation: number }) | { view: "none" };

let generations = 0;
const withGeneration = (view: StartView): MainView => ({ ...view, generation: ++generations });

export function MainPage() {
  const [view, setView] = useState<MainView>({ view: "none" });

  useEffect(() => {
    let mounted = true;
    void routeAtStart().then((decided) => {
      if (mounted) setView(withGeneration(decided));
    });
    return () => {
      mounted = false;
    };
  }, []);

  const showHome = useCallback(() => setView(withGeneration({ view: "home" })), []);

  useNativeEvents({
    "setup://open-step": (step) => {
      if (isStepNumber(step)) setView(withGeneration({ view: "onboarding", step }));
    },
  });

  return (
    <div className="main-page" data-page="main">
      <DragStrip />
      {view.view === "home" && <Assistant key={view.generation} start={9} home />}
      {view.view === "onboarding" && <Assistant key={view.generation} start={view.step} onFinished={showHome} />}
    </div>
  );
}
