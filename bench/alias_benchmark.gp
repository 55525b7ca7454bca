# Plots the alias file's benchmark from its CSV (see alias_benchmark.cpp):
#   gnuplot -e "csv='bench/results/alias_benchmark.csv'; png='bench/results/alias_benchmark.png'" \
#       bench/alias_benchmark.gp
# Columns: 1 folders, 4 tool ns/folder, 5 tool ns/folder beyond the fixed cost
# of a run (drawn from 10,000 folders up, where it stands clear of the noise),
# 7 baseline ns/folder, 8 tool time over the baseline's, 9 peak RSS, 10 alias
# file size, 11 memory limit (bytes), 13 the time each folder adds to a run of
# the tool from the next smaller size (0 for the smallest).
set datafile separator ','
set terminal pngcairo size 1680,520 font 'DejaVu Sans,11'
set output png
set multiplot layout 1,3 title "update\\_share\\_folder\\_alias on the stand-in, in the sandbox (medians of the runs)" font ',13'
set logscale x 10
set xrange [600:1600000]
set format x '10^{%T}'
set xlabel 'folders in the registry'
set grid
set key bottom left box opaque Left reverse

set title 'time per folder'
set key top right box opaque Left reverse
set logscale y 10
set yrange [100:50000]
set ylabel 'ns per folder'
plot csv skip 1 using 1:4 with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'tool, whole run', \
     csv skip 1 using 1:($1 >= 10000 ? $5 : NaN) with linespoints lw 2 pt 5 lc rgb '#2ca02c' title 'tool, less the fixed cost of a run', \
     csv skip 1 using 1:($13 > 0 ? $13 : NaN) with linespoints lw 2 dt 3 pt 13 lc rgb '#17becf' title 'tool, each folder added since the size before', \
     csv skip 1 using 1:7 with linespoints lw 2 pt 9 lc rgb '#d62728' title 'awk baseline, whole run'

set title 'tool time / baseline time (target at 10^5 folders: 0.5)'
unset logscale y
set yrange [0:1.2]
set ylabel 'ratio'
set key bottom left box opaque Left reverse
plot csv skip 1 using 1:8 with linespoints lw 2 pt 7 lc rgb '#9467bd' title 'tool / awk baseline', \
     0.5 with lines lw 2 dt 2 lc rgb '#7f7f7f' title 'half'

set title 'memory'
set logscale y 10
set autoscale y
set ylabel 'MiB'
set key top left box opaque Left reverse
set format y '%g'
plot csv skip 1 using 1:($11/1048576) with linespoints lw 2 dt 2 pt 6 lc rgb '#7f7f7f' title 'limit: 3 x alias file + 16 MiB', \
     csv skip 1 using 1:($9/1048576) with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'tool, peak resident set', \
     csv skip 1 using 1:($10/1048576) with linespoints lw 2 pt 4 lc rgb '#ff7f0e' title 'alias file'
unset multiplot
