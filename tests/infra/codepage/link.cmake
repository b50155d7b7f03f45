# The tests load the code pages generated at build time.
zor_use_codepages(${name})
