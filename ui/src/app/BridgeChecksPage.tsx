// The shell's bridge checks, shown as a list; opened with the query flag "bridge-checks".
import { useEffect, useState } from "react";
import { runBridgeChecks, type CheckResult } from "../bridgeChecks";
import "./bridgeChecks.css";

export function BridgeChecksPage() {
  const [results, setResults] = useState<CheckResult[]>([]);

  useEffect(() => {
    let live = true;
    const seen: CheckResult[] = [];
    void runBridgeChecks((result) => {
      seen.push(result);
      if (live) setResults([...seen]);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="bridge-checks">
      <h1>Tidemark</h1>
      <ul data-testid="checks">
        {results.map((r) => (
          <li key={r.name} className={r.state}>
            <strong>{r.name}</strong>
            <code>{r.detail}</code>
          </li>
        ))}
      </ul>
      <a className="bridge-checks-outside" href="https://clicked.invalid/link">
        outside link
      </a>
    </main>
  );
}
