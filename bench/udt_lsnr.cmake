# libuv and msgpack-c are the references of this benchmark only (scripts/bench.sh installs their
# development files).
target_link_libraries(bench_udt_lsnr PRIVATE uv msgpackc)
