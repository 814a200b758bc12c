# Thread scaling plot for bench/run.sh. Expects `data` (rows: threads,
# floor lookups/s, dnsq lookups/s, sorted by threads) and `out` (PNG path).
# Both axes are logarithmic, so linear scaling is a straight line.
set terminal pngcairo size 800,500 font ",11"
set output out
set title "Lookups per second against a responder on 127.0.0.1"
set xlabel "threads"
set ylabel "lookups per second"
set key top left
set grid
set logscale x 2
set logscale y 10
set ytics ("10k" 1e4, "20k" 2e4, "50k" 5e4, "100k" 1e5, "200k" 2e5, "500k" 5e5, "1M" 1e6, \
           "2M" 2e6, "5M" 5e6)
stats data using 3 every ::0::0 nooutput
one = STATS_min
plot data using 1:($1 * one):xtic(1) with lines dashtype 2 lw 2 title "linear (from 1 thread)", \
     data using 1:($1 * one * 0.7) with lines dashtype 3 lw 2 title "0.7 of linear", \
     data using 1:2 with linespoints lw 2 pt 7 title "floor (system calls only)", \
     data using 1:3 with linespoints lw 2 pt 5 title "dnsq transaction"
