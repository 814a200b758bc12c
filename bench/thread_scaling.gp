# Thread scaling plot for bench/run.sh. Expects `data` (rows: threads,
# floor lookups/s, dnsq lookups/s, sorted by threads) and `out` (PNG path).
set terminal pngcairo size 800,500 font ",11"
set output out
set title "dnsq transaction: thread scaling on 127.0.0.1"
set xlabel "threads"
set ylabel "lookups per second"
set key top left
set grid
set logscale x 2
stats data using 3 every ::0::0 nooutput
one = STATS_min
plot data using 1:($1 * one) with lines dashtype 2 lw 2 title "linear (from 1 thread)", \
     data using 1:($1 * one * 0.7) with lines dashtype 3 lw 2 title "0.7 of linear", \
     data using 1:2 with linespoints lw 2 pt 7 title "floor (system calls only)", \
     data using 1:3 with linespoints lw 2 pt 5 title "dnsq transaction"
