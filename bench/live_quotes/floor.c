// The reference for bench/live_quotes.sh: a plain GTK 3 window of 400 x 300 with a default WebKitGTK web view whose
// inline page asks the loopback quote server for <rows> quotes every 3 s and writes each row's changed price and
// change into a table, the way a list of live quotes repaints with nothing else going on.
//   bench_live_quotes_floor <quote port> <rows>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "body{margin:0;background:#1e1e1e;color:#ddd;font:13px sans-serif}table{width:100%%;border-collapse:collapse}"
    "td{padding:4px 8px;border-bottom:1px solid #2a2a2a}td.p,td.c{text-align:right;font-variant-numeric:tabular-nums}"
    "</style></head><body><table id=t></table><script>"
    "const n=%d,t=document.getElementById('t'),cells=[];"
    "for(let i=0;i<n;i++){const r=t.insertRow();const a=r.insertCell(),p=r.insertCell(),c=r.insertCell();"
    "p.className='p';c.className='c';cells.push([a,p,c]);}"
    "async function poll(){try{const rows=await (await fetch('http://127.0.0.1:%d/floor?n='+n)).json();"
    "rows.forEach((q,i)=>{const [a,p,c]=cells[i];a.textContent=q.f14;p.textContent=q.f2.toFixed(2);"
    "c.textContent=(q.f3>=0?'+':'')+q.f3.toFixed(2)+'%%';c.style.color=q.f3>=0?'#ff5261':'#36b7b5';});}catch(e){}"
    "setTimeout(poll,3000);}poll();</script></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3) return 2;
    char* page = g_strdup_printf(kPage, atoi(argv[2]), atoi(argv[1]));
    GtkWidget* view = webkit_web_view_new();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://127.0.0.1/");
    gtk_widget_show_all(window);
    gtk_main();
    g_free(page);
    return 0;
}
