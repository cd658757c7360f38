# JPEG decode and encode of the same 1024x1024 picture at quality 75: ours (TurboJPEG through
# platform/image) beside stb_image and stb_image_write, in megapixels per second.
figure_jpeg() {
  figure_work
  gbench "$build/bench/http/kivora_http_bench" 'Jpeg1024' "$work/jpeg.json" jpeg
  record jpeg-decode "JPEG decode, beside stb_image" \
    "$(gbench_value "$work/jpeg.json" BM_DecodeJpeg1024 MP/s)" "$(gbench_value "$work/jpeg.json" BM_DecodeJpeg1024Stb MP/s)" MP/s min-ratio 1
  record jpeg-encode "JPEG encode, beside stb_image_write" \
    "$(gbench_value "$work/jpeg.json" BM_EncodeJpeg1024 MP/s)" "$(gbench_value "$work/jpeg.json" BM_EncodeJpeg1024Stb MP/s)" MP/s min-ratio 1
}
