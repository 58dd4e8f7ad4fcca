// The page's storage on disk under the program's write pattern, without waiting hours: a WebKitGTK view with a data
// folder of its own writes, per round, what the program writes at most once per 10 minutes with every price changed
// (one cached quote record per row under "cache:quote:<id>" and the watchlist's archive of all rows in one key), and
// prints after each round the sizes of the local-storage database and its write-ahead log. At the program's spacing,
// round r is minute 10 r of a trading session. "raw" stores each value as it is; "parts" keeps every stored value
// within 1 KiB the way the page does (a longer one in parts under a small header), so that WebKit can checkpoint
// its log.
//   bench_live_quotes_storage <data folder> <raw|parts> [rows] [rounds] [milliseconds between rounds]
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body><script>"
    "const rows=%d,rounds=%d,spacing=%d,parted=%d;let round=0,generation={};"
    "const latin1=(s)=>!/[^\\u0000-\\u00ff]/.test(s);"
    "function "
    "put(key,value){if(!parted||(latin1(value)?value.length:2*value.length)<=1024){localStorage.setItem(key,value);"
    "return;}"
    "const g=generation[key]=((generation[key]??1)+1)%%2,parts=[];"
    "for(let at=0;at<value.length;){let "
    "end=Math.min(value.length,at+1024);if(!latin1(value.slice(at,end)))end=Math.min(value.length,at+512);"
    "parts.push(value.slice(at,end));at=end;}"
    "parts.forEach((p,i)=>localStorage.setItem(key+'\\u0001'+g+'.'+i,p));localStorage.setItem(key,'\\u0001parts:'+g+':'"
    "+parts.length);}"
    "const id=(i)=>(i%%4===0?'sh:60':i%%4===1?'sz:00':i%%4===2?'hk:0':'us:T')+String(1000+i);"
    "function step(){const archive=[];for(let i=0;i<rows;i++){const p=10+Math.random()*90,c=Math.random()*10-5;"
    "const q={market:id(i).split(':')[0],code:id(i).split(':')[1],name:'\\u80a1\\u7968'+i,price:p,changePercent:c,"
    "changeAmount:p*c/100,prevClose:p/(1+c/100),open:p,high:p*1.01,low:p*0.99,volume:123456789,amount:9876543210.5,"
    "turnoverRate:1.23,quoteTime:String(Date.now()),source:'eastmoney'};"
    "put('cache:quote:'+id(i),JSON.stringify({v:1,data:q,savedAt:Date.now(),ttlMs:86400000}));"
    "archive.push({...q,assetId:id(i),symbol:q.code,instrumentType:'stock',currency:'CNY',quoteCachedAt:q.quoteTime,"
    "pinned:false,order:i});}"
    "put('tidewell_watchlist_cloud_v1:u-bench',JSON.stringify(archive));"
    "round++;document.title='r'+round;if(round<rounds)setTimeout(step,spacing);else "
    "setTimeout(()=>document.title='end',3000);}"
    "step();</script></body></html>";

static const char* folder;

static long long size_of(const char* name) {
    char* path = g_build_filename(folder, "localstorage", name, NULL);
    GStatBuf st;
    long long size = g_stat(path, &st) == 0 ? (long long)st.st_size : 0;
    g_free(path);
    return size;
}

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
    (void)spec;
    (void)data;
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (!title || (title[0] != 'r' && strcmp(title, "end") != 0)) return;
    long long db = size_of("http_127.0.0.1_0.localstorage"), wal = size_of("http_127.0.0.1_0.localstorage-wal");
    printf("%-6s  database %8lld  log %8lld  total KiB %6lld\n", title[0] == 'r' ? title + 1 : title, db, wal,
           (db + wal) / 1024);
    fflush(stdout);
    if (strcmp(title, "end") == 0) gtk_main_quit();
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3 || (strcmp(argv[2], "raw") != 0 && strcmp(argv[2], "parts") != 0)) {
        fprintf(stderr, "usage: %s <data folder> <raw|parts> [rows] [rounds] [milliseconds between rounds]\n", argv[0]);
        return 2;
    }
    folder = argv[1];
    int rows = argc > 3 ? atoi(argv[3]) : 200, rounds = argc > 4 ? atoi(argv[4]) : 150;
    int spacing = argc > 5 ? atoi(argv[5]) : 1000, parted = strcmp(argv[2], "parts") == 0;
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", folder, "base-cache-directory", folder, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    char* page = g_strdup_printf(kPage, rows, rounds, spacing, parted);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://127.0.0.1/");
    gtk_widget_show_all(window);
    gtk_main();
    g_free(page);
    return 0;
}
