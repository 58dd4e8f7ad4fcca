// The newest of a run of requests wins: each `begin()` hands out a check that holds until the next `begin()` or
// `cancel()`, so an answer that arrives after a newer request (or after its owner is gone) is dropped.
import { useState } from "react";

export type IsLatest = () => boolean;

export class Latest {
  private current = 0;

  begin(): IsLatest {
    const mine = ++this.current;
    return () => mine === this.current;
  }

  // Voids the request under way, if any.
  cancel(): void {
    this.current += 1;
  }
}

// One `Latest` for the life of a component.
export function useLatest(): Latest {
  return useState(() => new Latest())[0];
}
