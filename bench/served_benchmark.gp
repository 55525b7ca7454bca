# Plots the served benchmark from its CSV (see served_benchmark.cpp):
#   gnuplot -e "csv='bench/results/served_benchmark.csv'; png='bench/results/served_benchmark.png'" \
#       bench/served_benchmark.gp
# Columns: 1 folders, 3 the tool's run, 4 the new folder served through the
# tool, 5 the server's configuration test, 6 the new folder served by the
# server's own work, 7 the tool's run over the server's own work up to the
# same event (21, the server's run: its new configuration answered), 8 the
# configuration test (also at the sizes timed for the fit alone), 9 the fitted
# serving time through the tool, 10 and 12 the longest wait of the other
# folder's GETs during the tool's runs (new connections, kept ones), 14 and
# 16 the same during the server's own work (seconds; '-' where not measured).
set datafile separator ','
set datafile missing '-'
set terminal pngcairo size 1680,560 font 'DejaVu Sans,11'
set output png
set multiplot layout 1,3 title "A new folder served by the package's web server (apache2), in the sandbox (medians of the rounds)" font ',13'
set logscale x 10
set xrange [5:80000]
set format x '10^{%T}'
set xlabel 'folders in the registry'
set grid

set title 'from the start of the change'
set logscale y 10
set yrange [0.005:2000]
set ylabel 'seconds'
set key top left box opaque Left reverse font ',10'
plot csv skip 1 using 1:3 with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'tool: its whole run', \
     csv skip 1 using 1:4 with linespoints lw 2 dt 2 pt 6 lc rgb '#1f77b4' title 'tool: new folder served', \
     csv skip 1 using 1:21 with linespoints lw 2 pt 5 lc rgb '#2ca02c' title "server's own: test + graceful restart, answered", \
     csv skip 1 using 1:6 with linespoints lw 2 dt 2 pt 4 lc rgb '#2ca02c' title "server's own: new folder served", \
     csv skip 1 using 1:8 with linespoints lw 2 pt 9 lc rgb '#d62728' title 'configuration test alone', \
     csv skip 1 using 1:9 with lines lw 1 dt 3 lc rgb '#1f77b4' title 'tool: served, fitted', \
     2 with lines lw 1 dt 2 lc rgb '#7f7f7f' title '2 s', \
     10 with lines lw 1 dt 4 lc rgb '#7f7f7f' title '10 s'

set title "tool's run / server's own work (target up to 10^4 folders: 1.25)"
unset logscale y
set yrange [0:1.6]
set ylabel 'ratio (median of paired rounds)'
set key bottom left box opaque Left reverse font ',10'
plot csv skip 1 using 1:7 with linespoints lw 2 pt 7 lc rgb '#9467bd' title "run / server's own, to its new configuration's answer", \
     csv skip 1 using 1:18 with linespoints lw 2 dt 2 pt 6 lc rgb '#9467bd' title "new folder served, tool / server's own", \
     1.25 with lines lw 2 dt 2 lc rgb '#7f7f7f' title '1.25'

set title "another folder's file fetched meanwhile: longest wait"
set logscale y 10
set yrange [0.001:2000]
set ylabel 'seconds'
set key top left box opaque Left reverse font ',10'
plot csv skip 1 using 1:10 with linespoints lw 2 pt 7 lc rgb '#1f77b4' title 'during the tool, new connections', \
     csv skip 1 using 1:12 with linespoints lw 2 dt 2 pt 6 lc rgb '#1f77b4' title 'during the tool, kept connections', \
     csv skip 1 using 1:14 with linespoints lw 2 pt 5 lc rgb '#2ca02c' title "during the server's own, new connections", \
     csv skip 1 using 1:16 with linespoints lw 2 dt 2 pt 4 lc rgb '#2ca02c' title "during the server's own, kept connections"
unset multiplot
