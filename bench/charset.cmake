# The code-page path reads the code pages generated at build time.
zor_use_codepages(bench_charset)
