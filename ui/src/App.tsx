import { useEffect, useState } from "react";
import { runBridgeChecks, type CheckResult } from "./bridgeChecks";

export function App() {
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
    <main>
      <h1>Tidemark</h1>
      <ul data-testid="checks">
        {results.map((r) => (
          <li key={r.name} className={r.state}>
            <strong>{r.name}</strong>
            <code>{r.detail}</code>
          </li>
        ))}
      </ul>
    </main>
  );
}
