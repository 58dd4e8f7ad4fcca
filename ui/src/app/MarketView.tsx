// The market view's section: the watchlist in the current skin (or its empty and loading states) and the alert
// editor over the chosen row.
import type { ReactNode } from "react";
import { useAnalytics } from "../core/analytics";
import { AlertForm, type AlertFormValues } from "../alerts/AlertForm";
import type { AlertRuleInput } from "../alerts/rules";
import type { AlertRule } from "../alerts/types";
import type { Skin } from "../core/settings";
import { ExcelSkin } from "../skins/ExcelSkin";
import { NotebookSkin } from "../skins/NotebookSkin";
import { PythonSkin } from "../skins/PythonSkin";
import { StockList } from "../watchlist-view/StockList";
import type { SkinProps } from "../watchlist-view/types";
import { WatchlistEmptyState } from "../watchlist-view/WatchlistEmptyState";
import type { WatchlistItem } from "../watchlist/useStocks";
import type { CloudListRead } from "../watchlist/store";
import { CloudListPending } from "./CloudListPending";
import { SIGN_IN_FIRST_TOAST, alertCreatedToast } from "./texts";
import { ViewBoundary } from "./ViewBoundary";

// The watchlist in the current skin.
function SkinView({ skin, ...props }: SkinProps<WatchlistItem> & { skin: Skin }) {
  if (skin === "notebook") return <NotebookSkin {...props} />;
  if (skin === "excel") return <ExcelSkin {...props} />;
  if (skin === "python") return <PythonSkin {...props} />;
  return <StockList {...props} />;
}

export interface MarketViewProps extends SkinProps<WatchlistItem> {
  skin: Skin;
  accountKnown: boolean;
  signedIn: boolean;
  loading: boolean;
  // Set while the signed-in user's cloud list has not been read on this device.
  cloudRead: CloudListRead | null;
  // The asset id of the row the alert editor was opened for.
  alertStock: string | null;
  createAlert(body: AlertRuleInput): Promise<AlertRule | undefined>;
  showToast(message: string, ms: number): void;
  onLogin(): void;
  onAdd(): void;
  onAlertClose(): void;
}

export function MarketView(props: MarketViewProps) {
  const {
    skin,
    accountKnown,
    signedIn,
    loading,
    cloudRead,
    alertStock,
    createAlert,
    showToast,
    onLogin,
    onAdd,
    onAlertClose,
    ...list
  } = props;
  const rows = list.stocks;
  const { trackEvent } = useAnalytics();
  // The alert editor works on the chosen row's live values.
  const alertRow = alertStock === null ? undefined : rows.find((r) => r.assetId === alertStock);
  const onAlertSubmit = async (v: AlertFormValues): Promise<boolean> => {
    if (!alertRow) return false;
    if (!signedIn) {
      showToast(SIGN_IN_FIRST_TOAST, 2000);
      return false;
    }
    const rule = await createAlert({
      code: alertRow.code,
      condition: v.condition,
      target_price: v.target_price,
      note: v.note,
    });
    if (!rule) return false;
    trackEvent("alert_create", {
      code: alertRow.code,
      market: alertRow.market,
      direction: v.condition,
      source: "context_menu",
    });
    showToast(alertCreatedToast(alertRow.name, v), 2500);
    return true;
  };
  // Until the account state is known the list is loading: neither the sign-in invitation nor rows that the
  // account may replace.
  const loadingText = <div className="view-loading">加载中...</div>;
  let content: ReactNode;
  if (!accountKnown) content = loadingText;
  else if (signedIn && cloudRead && rows.length === 0) content = <CloudListPending read={cloudRead} />;
  else if (loading && rows.length === 0) content = loadingText;
  else if (!signedIn) content = <WatchlistEmptyState variant="login" onLogin={onLogin} />;
  else if (rows.length === 0) content = <WatchlistEmptyState variant="default" onAddClick={onAdd} />;
  else content = <SkinView skin={skin} {...list} />;
  return (
    <section className={`market-view skin-${skin}`} data-alert-stock={alertStock ?? undefined}>
      <ViewBoundary view="market">
        {content}
        {alertRow && (
          <AlertForm
            key={alertRow.assetId}
            stockCode={alertRow.code}
            stockName={alertRow.name}
            currentPrice={alertRow.price}
            currentChangePercent={alertRow.changePercent}
            prevClose={alertRow.prevClose}
            onSubmit={onAlertSubmit}
            onClose={onAlertClose}
          />
        )}
      </ViewBoundary>
    </section>
  );
}
