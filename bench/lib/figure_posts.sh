# 100 form posts to a loopback server through the app's HTTP client, keeping the connection,
# beside a new connection for each (the same for 100 picture downloads, decoded).
figure_posts() {
  figure_work
  gbench "$build/bench/http/kivora_http_bench" 'Posts100|Downloads100' "$work/http.json" posts
  record posts-reuse "100 form posts, connection kept, beside a new connection each" \
    "$(gbench_value "$work/http.json" BM_Posts100Reused real_time)" "$(gbench_value "$work/http.json" BM_Posts100NewConnection real_time)" ms max-ratio 1
  record downloads-reuse "100 picture downloads, connection kept, beside a new connection each" \
    "$(gbench_value "$work/http.json" BM_Downloads100Reused real_time)" "$(gbench_value "$work/http.json" BM_Downloads100NewConnection real_time)" ms max-ratio 1
}
