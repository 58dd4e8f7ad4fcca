// Stands in for the ticker chip of the ticker window until the ticker view lands.
export function TickerPlaceholder() {
  return (
    <div className="ticker-placeholder" data-placeholder="ticker" data-tidewell-drag-region="">
      Tidemark
    </div>
  );
}
