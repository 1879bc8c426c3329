import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { sentenceText, sentenceWithPath } from "./path-sentence";
import { PathText, SentenceWithPath } from "./PathText";
import { english } from "./translate";

afterEach(cleanup);

const MODELS = "/home/tester/.local/share/com.lanternforge.kestro/models";

describe("a folder path on the page", () => {
  it.each([
    { path: MODELS, pieces: ["/home/", "tester/", ".local/", "share/", "com.lanternforge.kestro/", "models"] },
    { path: "/data/models/", pieces: ["/data/", "models/"] },
    { path: "relative/dir", pieces: ["relative/", "dir"] },
    { path: "parakeet-tdt-0.6b-v3-int8", pieces: ["parakeet-tdt-0.6b-v3-int8"] },
    { path: "//server//share", pieces: ["//server//", "share"] },
    { path: "/", pieces: ["/"] },
  ])("$path is one left-to-right unit that may wrap only after a slash, and reads as it is", ({ path, pieces }) => {
    const { container } = render(<PathText path={path} />);
    const unit = container.firstElementChild!;
    expect(unit.tagName).toBe("BDI");
    expect(unit.getAttribute("dir")).toBe("ltr");
    expect(unit.getAttribute("translate")).toBe("no");
    // What a selection copies: the path, nothing added (no isolate marks, no spaces).
    expect(unit.textContent).toBe(path);
    expect([...unit.querySelectorAll(".path-piece")].map((piece) => piece.textContent)).toEqual(pieces);
    // The only break opportunities, one between every two pieces.
    expect([...unit.children].map((child) => child.tagName)).toEqual(pieces.flatMap((_piece, index) => (index === 0 ? ["SPAN"] : ["WBR", "SPAN"])));
  });

  it.each([
    { name: "in the middle", key: "onboarding.model.offlineHint" as const, params: {}, slot: "folder" },
    { name: "beside another placeholder", key: "settings.dictation.models.offlineHint" as const, params: { openFolder: "Open Folder" }, slot: "modelId" },
  ])("a sentence with a path $name keeps the path as a part of its own", ({ key, params, slot }) => {
    const sentence = sentenceWithPath(english, key, params, slot, MODELS);
    expect(sentence.filter((part) => typeof part !== "string")).toEqual([{ path: MODELS }]);
    expect(sentenceText(sentence)).toBe(english(key, { ...params, [slot]: MODELS }));
    const { container } = render(
      <p>
        <SentenceWithPath sentence={sentence} />
      </p>,
    );
    expect(container.textContent).toBe(english(key, { ...params, [slot]: MODELS }));
    expect(container.querySelector("bdi")!.textContent).toBe(MODELS);
  });
});
