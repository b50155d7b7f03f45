# The lexer is measured beside SQLite's statement tokenizer (Debian libsqlite3-dev, installed by
# scripts/bench.sh).
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_lexer PRIVATE SQLite::SQLite3)
