// The transfer rate of each model's download, measured from the progress events as they arrive.

interface Sample {
  bytes: number;
  atMs: number;
  rate?: number;
}

export class RateMeter {
  private readonly samples = new Map<string, Sample>();

  constructor(private readonly nowMs: () => number = () => Date.now()) {}

  /**
   * The rate of a new progress event in bytes per second: new bytes over the seconds since the last
   * event when both are positive, else the last rate; the first event of a model has none.
   */
  measure(modelId: string, bytes: number): number | undefined {
    const atMs = this.nowMs();
    const last = this.samples.get(modelId);
    let rate: number | undefined;
    if (last) {
      const seconds = (atMs - last.atMs) / 1000;
      const newBytes = bytes - last.bytes;
      rate = seconds > 0 && newBytes > 0 ? newBytes / seconds : last.rate;
    }
    this.samples.set(modelId, { bytes, atMs, rate });
    return rate;
  }

  forget(modelId: string): void {
    this.samples.delete(modelId);
  }
}
