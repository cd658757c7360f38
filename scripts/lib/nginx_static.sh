# Sourced by the load benchmarks: nginx serving the files of a folder on loopback, with its pid,
# logs and temp paths in a folder of its own, for comparison with kivora-server.
#
#   source "$root/scripts/lib/nginx_static.sh"
#   nginx_static_conf FOLDER PORT ROOT WORKERS ACCESS_LOG TYPES
#     writes FOLDER/nginx.conf: WORKERS worker processes ("auto" or a number), ACCESS_LOG a file
#     or "off", TYPES the body of its types block (e.g. "image/jpeg jpg;")

nginx_static_conf() {
  local folder="$1" port="$2" www="$3" workers="$4" access_log="$5" types="$6"
  cat >"$folder/nginx.conf" <<NGINX
daemon off;
worker_processes $workers;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 1024; }
http {
  access_log $access_log;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  types { $types }
  server {
    listen 127.0.0.1:$port;
    root $www;
    etag on;
  }
}
NGINX
}
