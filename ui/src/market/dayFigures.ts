// The figures of a quote's day beside its price, as rows, stored rows and the detail view carry them; each is absent
// where the source gave none.
export interface DayFigures {
  open?: number;
  high?: number;
  low?: number;
  volume?: number;
  amount?: number;
  turnoverRate?: number;
}
