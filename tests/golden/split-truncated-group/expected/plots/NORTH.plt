QUORIDEX.DAT    7.0             Snap-shot (SS) times (Gregorian) Domain Range                   
 2
                                                                                                                                    
Processed by ZEPHALOR Version: v7.0.0        Level: 141029                                                                          
PS      
90.0N           105.0W          60.0N           
WGS-84  02-21-2003  
KM  
UTC+0000
NORTH                1     1
X-Domain Range(km):        0.000       0.000
Y-Domain Range(km):        0.000       0.000
Start YYYYMMDDHH, SSSS:            0  0000
End   YYYYMMDDHH, SSSS:            0  0000
SS_DATHR SS_Sec   X         Y         SIG-Y     SIG-Z     AGE-SEC   Z         ZI      PF-CODE DATHR-B SEC-B   DATHR-E SEC-E   IPNUM   
