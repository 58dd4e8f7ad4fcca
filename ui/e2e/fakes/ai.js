// The AI view's four market-data commands, answering canned datasets for sh 600519.
(function () {
  var shell = window.__E2E_SHELL__;
  var dataset = function (kind, records) {
    return {
      kind: kind,
      code: "600519",
      market: "sh",
      name: "贵州茅台",
      dataDate: "2026-03-03",
      source: { name: "东方财富", url: "https://data.eastmoney.example/" + kind },
      records: records,
    };
  };
  shell.handle("fetch_fund_flow", function () {
    return dataset("fund_flow", [{ date: "2026-03-03", mainNetInflow: 123456789, superLargeNetInflow: 45600000 }]);
  });
  shell.handle("fetch_financials", function () {
    return dataset("financials", [{ period: "2025Q3", revenue: 1.2e11, netProfit: 6.1e10 }]);
  });
  shell.handle("fetch_dragon_tiger", function () {
    return dataset("dragon_tiger", [{ date: "2026-03-02", branch: "机构专用", netBuy: 3.2e7 }]);
  });
  shell.handle("fetch_financial_reports", function (a) {
    return {
      kind: "deepFinancials",
      code: a.code,
      market: a.market,
      name: "贵州茅台",
      dataDate: "2026-03-03",
      periods: [{ period: "2025Q3" }],
      dividends: [],
      sources: [],
      missingSections: [],
      warnings: [],
      valuation: null,
      degraded: false,
      isStale: false,
    };
  });
})();
