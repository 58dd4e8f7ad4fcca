// The toast line: one message at a time; it keeps its last text while its layer leaves.
import { useEffect, useState } from "react";
import { MotionLayer } from "./MotionLayer";

export function AppToast({ message }: { message: string | null }) {
  const [text, setText] = useState(message ?? "");
  useEffect(() => {
    if (message !== null) setText(message);
  }, [message]);
  return (
    <MotionLayer kind="toast" show={message !== null}>
      <div className="toast-line" role="status">
        {text}
      </div>
    </MotionLayer>
  );
}
