# Compression ratio against speed for one data set, from bench/compare.sh.
# Called as: gnuplot -e "data='FILE'; out='X.svg'; set_name='corpus'; kind='enc'" plot.gp
# data columns: label, MB/s, ratio in %, 1 for ZR rows and 2 for the others.
set terminal svg size 900,600 dynamic font "sans,11"
set output out
set datafile separator "\t"
what = (kind eq "enc") ? "encode (a)" : "decode (t, x)"
set title sprintf("%s: compression ratio against %s speed, one core", set_name, what)
set xlabel "MB/s of WAV (log scale)"
set ylabel "packed / original (%), lower is better"
set logscale x
set grid
set key top right
set offsets graph 0.05, graph 0.15, graph 0.05, graph 0.05
plot data using 2:($4 == 1 ? $3 : 1/0) with points pt 7 ps 1.2 lc rgb "#c03020" title "ZR", \
     data using 2:($4 == 2 ? $3 : 1/0) with points pt 5 ps 1.2 lc rgb "#2060c0" title "flac, wavpack, cp", \
     data using 2:3:1 with labels offset char 1,0.6 left font "sans,9" notitle
