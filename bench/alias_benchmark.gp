# Plots the alias file's benchmark from its CSV (see alias_benchmark.cpp):
#   gnuplot -e "csv='bench/results/alias_benchmark.csv'; png='bench/results/alias_benchmark.png'" \
#       bench/alias_benchmark.gp
# Columns: 1 storage (tmpfs or disk), 2 folders, 5 tool ns/folder, 6 tool
# ns/folder beyond the fixed cost of a run (drawn from 10,000 folders up,
# where it stands clear of the noise), 8 plain baseline ns/folder, 9 tool time
# over the plain baseline's, 10 peak RSS, 11 alias file size, 12 memory limit
# (bytes), 14 the time each folder adds to a run of the tool from the next
# smaller size (0 for the smallest), 16 durable baseline ns/folder, 17 tool
# time over the durable baseline's ('-' where it did not run).
set datafile separator ','
set datafile missing '-'
set terminal pngcairo size 1680,560 font 'DejaVu Sans,11'
set output png
set multiplot layout 1,3 title "update\\_share\\_folder\\_alias on the stand-in, in the sandbox, in memory (tmpfs) and on the disk (medians of the runs)" font ',13'
set logscale x 10
set xrange [600:1600000]
set format x '10^{%T}'
set xlabel 'folders in the registry'
set grid

mem(col) = strcol(1) eq 'tmpfs' ? column(col) : NaN
disk(col) = strcol(1) eq 'disk' ? column(col) : NaN

set title 'time per folder'
set key top right box opaque Left reverse font ',10'
set logscale y 10
set yrange [100:50000]
set ylabel 'ns per folder'
plot csv skip 1 using 2:(mem(5)) with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'tool, whole run (tmpfs)', \
     csv skip 1 using 2:($2 >= 10000 ? mem(6) : NaN) with linespoints lw 2 pt 5 lc rgb '#2ca02c' title 'tool, less the fixed cost (tmpfs)', \
     csv skip 1 using 2:(mem(14) > 0 ? mem(14) : NaN) with linespoints lw 2 dt 3 pt 13 lc rgb '#17becf' title 'tool, each folder added (tmpfs)', \
     csv skip 1 using 2:(mem(8)) with linespoints lw 2 pt 9 lc rgb '#d62728' title 'awk, whole run (tmpfs)', \
     csv skip 1 using 2:(disk(5)) with linespoints lw 2 dt 2 pt 6 lc rgb '#1f77b4' title 'tool, whole run (disk)', \
     csv skip 1 using 2:(disk(8)) with linespoints lw 2 dt 2 pt 8 lc rgb '#d62728' title 'awk, whole run (disk)', \
     csv skip 1 using 2:(disk(16)) with linespoints lw 2 dt 2 pt 10 lc rgb '#ff7f0e' title 'awk + sync, whole run (disk)'

set title 'tool time / baseline time (target at 10^5 folders: 0.75)'
unset logscale y
set yrange [0:1.2]
set ylabel 'ratio (median of paired runs)'
set key bottom left box opaque Left reverse font ',10'
plot csv skip 1 using 2:(mem(9)) with linespoints lw 2 pt 7 lc rgb '#9467bd' title 'tool / awk (tmpfs, judged)', \
     csv skip 1 using 2:(disk(17)) with linespoints lw 2 pt 5 lc rgb '#ff7f0e' title 'tool / awk + sync (disk, judged)', \
     csv skip 1 using 2:(disk(9)) with linespoints lw 2 dt 2 pt 6 lc rgb '#8c564b' title 'tool / awk (disk)', \
     0.75 with lines lw 2 dt 2 lc rgb '#7f7f7f' title 'target'

set title 'memory (tmpfs)'
set logscale y 10
set autoscale y
set ylabel 'MiB'
set key top left box opaque Left reverse font ',10'
set format y '%g'
plot csv skip 1 using 2:(mem(12)/1048576) with linespoints lw 2 dt 2 pt 6 lc rgb '#7f7f7f' title 'limit: 3 x alias file + 16 MiB', \
     csv skip 1 using 2:(mem(10)/1048576) with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'tool, peak resident set', \
     csv skip 1 using 2:(mem(11)/1048576) with linespoints lw 2 pt 4 lc rgb '#ff7f0e' title 'alias file'
unset multiplot
