// The dialog of the legal documents, one tab per document.
import { useState } from "react";
import { createPortal } from "react-dom";
import { LEGAL_DOC_IDS, LEGAL_DOCUMENTS, type LegalDocId } from "./documents";
import { MiniMarkdown } from "./MiniMarkdown";
import "./legal.css";

export function LegalModal({ initialDoc, onClose }: { initialDoc?: LegalDocId; onClose(): void }) {
  const [docId, setDocId] = useState<LegalDocId>(initialDoc ?? "terms");
  const doc = LEGAL_DOCUMENTS[docId];
  // On the document's body, above the frame and outside any animated ancestor.
  return createPortal(
    <div
      className="legal-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="legal-dialog" role="dialog" aria-modal="true" aria-label={doc.title}>
        <div className="legal-header">
          <div className="legal-tabs" role="tablist">
            {LEGAL_DOC_IDS.map((id) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={id === docId}
                className={id === docId ? "legal-tab active" : "legal-tab"}
                onClick={() => setDocId(id)}
              >
                {LEGAL_DOCUMENTS[id].title}
              </button>
            ))}
          </div>
          <button type="button" className="legal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="legal-body">
          <div className="legal-title">
            <span className="legal-title-text">{doc.title}</span>
            <span className="legal-version">{doc.version}</span>
          </div>
          <MiniMarkdown content={doc.body} className="legal-markdown" headingMode="semantic" />
        </div>
      </div>
    </div>,
    document.body,
  );
}
